// The forms of price file: one small file of each, the days it gives and the faults it is refused for.
#include "price_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <limits>
#include <span>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "format.h"
#include "price_row.h"

namespace tickora::service {
namespace {

// Day `i` of a file (0 is the newest) as the answers read it.
PriceRow row_of(const PriceFile &file, std::size_t i) {
  // price_row takes a Series, so the file's days and prices go into one, with the members not
  // needed here left empty or 0. `i` is not checked and must be below the number of days.
  const Series series{"X", file.days, {}, {}, 0, file.prices};
  return price_row(series, series.days[i]);
}

// Every day of a file as "DATE,OPEN,HIGH,LOW,CLOSE,ADJ,VOLUME", oldest first.
std::vector<std::string> day_lines(const PriceFile &file) {
  std::vector<std::string> lines;
  // Days are held newest first, so the loop counts down to give the oldest first. `i` is compared
  // before it is lowered: three days give 2, 1, 0, and an empty file gives no lines.
  for (std::size_t i = file.days.size(); i-- > 0;) {
    const PriceRow row = row_of(file, i);
    // Prices are compared as price_text prints them, so trailing zeros in a file do not matter:
    // 161.0000 is expected as 161.00, while 183.885 keeps its third decimal. The float noise in
    // 131.52999877929688 must come out as 131.53.
    lines.push_back(iso_date(row.date) + "," + price_text(row.open_units) + "," + price_text(row.high_units) +
                    "," + price_text(row.low_units) + "," + price_text(row.close_units) + "," +
                    price_text(row.adj_close_units) + "," + std::to_string(row.volume));
  }
  return lines;
}

// One small file of each form as its source writes it, and every day it must give.
TEST(PriceFile, ReadsEachFormOfTheTable) {
  // `form` is the name the parser must give the file, `symbol` is passed in beside the text, and
  // `days` is the whole result in the layout of day_lines.
  struct Row {
    const char *form;
    std::string symbol, text;
    std::vector<std::string> days;
  };
  // Where a form has no adjusted close, the close is expected in its place: 185.64 stands twice in
  // the Nasdaq day. Volumes come in several notations: 3.95B gives 3950000000, 230.50K gives
  // 230500, "-" gives 0 and 8.25e7 gives 82500000. In the ';' file a point separates thousands, so
  // 16.952,33 is 16952.33, and 16538,39 without one reads too.
  const Row rows[] = {
      {"Yahoo",
       "AAPL",
       "Date,Open,High,Low,Close,Adj Close,Volume\n2024-01-02,187.15,188.44,183.89,185.64,184.94,82488700\n"
       "2024-01-03,184.22,185.88,183.43,184.25,183.55,58414500\n",
       {"2024-01-02,187.15,188.44,183.89,185.64,184.94,82488700",
        "2024-01-03,184.22,185.88,183.43,184.25,183.55,58414500"}},
      {"Nasdaq",
       "AAPL",
       "Date,Close/Last,Volume,Open,High,Low\n01/03/2024,$184.25,58414460,$184.22,$185.88,$183.43\n"
       "01/02/2024,$185.64,82488670,$187.15,$188.44,$183.885\n",
       {"2024-01-02,187.15,188.44,183.885,185.64,185.64,82488670",
        "2024-01-03,184.22,185.88,183.43,184.25,184.25,58414460"}},
      {"plain CSV",
       "AAPL.US",
       "Date,Open,High,Low,Close,Volume\n2024-01-02,187.15,188.44,183.885,185.64,82488674\n",
       {"2024-01-02,187.15,188.44,183.885,185.64,185.64,82488674"}},
      {"yfinance history",
       "AAPL",
       "Date,Open,High,Low,Close,Volume,Dividends,Stock Splits\n"
       "2024-01-02 00:00:00-05:00,186.03,187.32,182.81,131.52999877929688,82488700,0.0,0.0\n"
       "2024-01-03 00:00:00-05:00,183.12,184.76,182.33,183.15,58414500,0.24,0.0\n",
       {"2024-01-02,186.03,187.32,182.81,131.53,131.53,82488700",
        "2024-01-03,183.12,184.76,182.33,183.15,183.15,58414500"}},
      {"yfinance history",
       "VFIAX",
       "Date,Open,High,Low,Close,Volume,Dividends,Stock Splits,Capital Gains\n"
       "2023-12-29 00:00:00-05:00,435.12,435.12,435.12,435.12,0,0.0,0.0,0.0\n",
       {"2023-12-29,435.12,435.12,435.12,435.12,435.12,0"}},
      {"yfinance download",
       "AAPL",
       "Price,Close,High,Low,Open,Volume\nTicker,AAPL,AAPL,AAPL,AAPL,AAPL\nDate,,,,,\n"
       "2024-01-02,185.64,188.44,183.89,187.15,82488700\n2024-01-03,184.25,185.88,183.43,184.22,58414500\n",
       {"2024-01-02,187.15,188.44,183.89,185.64,185.64,82488700",
        "2024-01-03,184.22,185.88,183.43,184.25,184.25,58414500"}},
      {"yfinance download",
       "AAPL",
       "Price,Adj Close,Close,High,Low,Open,Volume\nTicker,AAPL,AAPL,AAPL,AAPL,AAPL,AAPL\nDate,,,,,,\n"
       "2024-01-02,184.94,185.64,188.44,183.89,187.15,82488700\n",
       {"2024-01-02,187.15,188.44,183.89,185.64,184.94,82488700"}},
      {"plain CSV",
       "AAPL",
       "Date,Close,High,Low,Open,Volume\n2024-01-02,185.64,188.44,183.89,187.15,82488700\n",
       {"2024-01-02,187.15,188.44,183.89,185.64,185.64,82488700"}},
      {"investing.com",
       "SPX",
       "\"Date\",\"Price\",\"Open\",\"High\",\"Low\",\"Vol.\",\"Change %\"\n"
       "\"01/03/2024\",\"4,704.81\",\"4,725.07\",\"4,729.29\",\"4,699.71\",\"3.95B\",\"-0.80%\"\n"
       "\"01/02/2024\",\"4,742.83\",\"4,745.20\",\"4,754.33\",\"4,722.67\",\"230.50K\",\"-0.57%\"\n"
       "\"12/29/2023\",\"4,769.83\",\"4,782.88\",\"4,788.43\",\"4,751.99\",\"-\",\"-0.28%\"\n",
       {"2023-12-29,4782.88,4788.43,4751.99,4769.83,4769.83,0",
        "2024-01-02,4745.20,4754.33,4722.67,4742.83,4742.83,230500",
        "2024-01-03,4725.07,4729.29,4699.71,4704.81,4704.81,3950000000"}},
      {"stooq bulk",
       "AAPL.US",
       "<TICKER>,<PER>,<DATE>,<TIME>,<OPEN>,<HIGH>,<LOW>,<CLOSE>,<VOL>,<OPENINT>\n"
       "AAPL.US,D,20240102,000000,187.15,188.44,183.885,185.64,82488674,0\n"
       "AAPL.US,D,20240103,000000,184.22,185.88,183.43,184.25,58414460,0\n",
       {"2024-01-02,187.15,188.44,183.885,185.64,185.64,82488674",
        "2024-01-03,184.22,185.88,183.43,184.25,184.25,58414460"}},
      {"stooq bulk",
       "AAPL.US",
       "<TICKER>,<PER>,<DATE>,<TIME>,<OPEN>,<HIGH>,<LOW>,<CLOSE>,<VOL>,<OPENINT>\n"
       "aapl.us,d,20240102,000000,187.15,188.44,183.885,185.64,82488674,12\n"
       "AAPL.US,D,20240103,000000,184.22,185.88,183.43,184.25,58414460,0\n",
       {"2024-01-02,187.15,188.44,183.885,185.64,185.64,82488674",
        "2024-01-03,184.22,185.88,183.43,184.25,184.25,58414460"}},
      {"Alpha Vantage",
       "IBM",
       "timestamp,open,high,low,close,volume\n2024-01-03,161.0000,161.7300,160.0800,160.1000,4086086\n"
       "2024-01-02,161.0000,163.2900,160.5000,162.7800,3293434\n",
       {"2024-01-02,161.00,163.29,160.50,162.78,162.78,3293434",
        "2024-01-03,161.00,161.73,160.08,160.10,160.10,4086086"}},
      {"Alpha Vantage adjusted",
       "IBM",
       "timestamp,open,high,low,close,adjusted_close,volume,dividend_amount,split_coefficient\n"
       "2024-01-03,161.0,161.73,160.08,160.1,155.0873,4086086,0.0000,1.0\n",
       {"2024-01-03,161.00,161.73,160.08,160.10,155.0873,4086086"}},
      {"semicolon-separated",
       "DAX",
       "Datum;Eröffnung;Hoch;Tief;Schluss;Volumen\n03.01.2024;16.952,33;16.981,05;16.662,55;16538,39;84.123."
       "456\n"
       "02.01.2024;16.756,04;16.969,17;16.733,51;16.769,36;1.234\n",
       {"2024-01-02,16756.04,16969.17,16733.51,16769.36,16769.36,1234",
        "2024-01-03,16952.33,16981.05,16662.55,16538.39,16538.39,84123456"}},
      {"tab-separated",
       "AAPL",
       "Date\tOpen\tHigh\tLow\tClose\tVolume\n2024-01-02\t187.15\t188.44\t183.89\t185.64\t8.25e7\n"
       "2024-01-03\t184.22\t185.88\t183.43\t184.25\t1.5E6\n",
       {"2024-01-02,187.15,188.44,183.89,185.64,185.64,82500000",
        "2024-01-03,184.22,185.88,183.43,184.25,184.25,1500000"}},
      {"Yahoo",
       "AAPL",
       "\xEF\xBB\xBF"
       "Date,Open,High,Low,Close,Adj "
       "Close,Volume,,\r\n2024-01-02,187.15,188.44,183.89,185.64,184.94,82488700,,\r\n"
       "Date,Open,High,Low,Close,Adj "
       "Close,Volume,,\r\n2024-01-02,187.15,188.44,183.89,185.64,184.94,82488700,,\r\n"
       "2024-01-03,184.22,185.88,183.43,184.25,183.55,58414500\r\n2024-01-04,182.15,183.09,180.88,181.91,181."
       "22,"
       "71983600,,,\r\n",
       {"2024-01-02,187.15,188.44,183.89,185.64,184.94,82488700",
        "2024-01-03,184.22,185.88,183.43,184.25,183.55,58414500",
        "2024-01-04,182.15,183.09,180.88,181.91,181.22,71983600"}},
  };
  // The last file above joins several oddities: a byte order mark, CRLF line ends, two empty
  // headings, a header repeated mid-file and a row repeated with the same values, which must give
  // its day once. Its rows have 7, 9 or 10 fields under a header of 9, the surplus ones being
  // empty.
  for (const Row &row : rows) {
    SCOPED_TRACE(std::string(row.form) + ": " + row.text.substr(0, 60));
    const auto parsed = parse_price_file(row.text, row.symbol);
    const auto *file = std::get_if<PriceFile>(&parsed);
    // A refusal ends the test here, as `file` is used below. The error is fetched in the macro's
    // failure branch; std::get would throw for a file that was read.
    ASSERT_NE(file, nullptr) << std::get<ParseError>(parsed).line << ": "
                             << std::get<ParseError>(parsed).message;
    EXPECT_EQ(file->form, row.form);
    // Comparing the whole list also catches a surplus day, a missing one or a wrong order.
    EXPECT_EQ(day_lines(*file), row.days);
  }
}

// A refused file of each form: the line, the column where one field is at fault, and the message.
TEST(PriceFile, RefusesEachFormsFaultsNamingThem) {
  // `line` counts from 1 with the header included. An empty `column` stands for a fault of more
  // than one field, such as a download of two tickers or a date given twice.
  struct Row {
    const char *label;
    std::string symbol, text;
    std::size_t line;
    std::string column, message;
  };
  const std::string stooq = "<TICKER>,<PER>,<DATE>,<TIME>,<OPEN>,<HIGH>,<LOW>,<CLOSE>,<VOL>,<OPENINT>\n";
  const Row rows[] = {
      {"weekly stooq data", "AAPL.US", stooq + "AAPL.US,W,20240105,000000,187.15,188.44,183.885,185.64,1,0\n",
       2, "<PER>", "<PER> \"W\" is not D: only daily data is served"},
      {"stooq ticker of another file", "MSFT.US", stooq + "AAPL.US,D,20240102,000000,1,1,1,1,1,0\n", 2,
       "<TICKER>", "<TICKER> \"AAPL.US\" is not the file's symbol MSFT.US (taken from its name)"},
      {"yfinance download of two tickers", "AAPL",
       "Price,Close,Close,Volume,Volume\nTicker,AAPL,MSFT,AAPL,MSFT\nDate,,,,\n2024-01-02,1,2,3,4\n", 2, "",
       "a yfinance download of 2 tickers (\"AAPL\", \"MSFT\"); a file holds one symbol: save each ticker to "
       "its "
       "own file, as with df.xs(\"AAPL\", axis=1, level=1).to_csv(...)"},
      {"yfinance download of another ticker", "AAPL",
       "Price,Close,High,Low,Open,Volume\nTicker,MSFT,MSFT,MSFT,MSFT,MSFT\nDate,,,,,\n2024-01-02,1,1,1,1,1\n",
       2, "", "Ticker \"MSFT\" is not the file's symbol AAPL (taken from its name)"},
      {"decimal comma in a comma file", "X",
       "Date,Open,High,Low,Close,Volume\n2024-01-02,1,1,1,1,1\n2024-01-03,1,\"12,5\",1,1,1\n", 3, "High",
       "High \"12,5\" is not a price (this file uses \",\" as field separator and \".\" as decimal point)"},
      {"decimal point in a ';' file", "X",
       "Datum;Eröffnung;Hoch;Tief;Schluss;Volumen\n02.01.2024;1;12.5;1;1;1\n", 2, "High",
       "High \"12.5\" is not a price (this file uses \";\" as field separator and \",\" as decimal comma, "
       "\".\" "
       "between thousands)"},
      {"one day with other values", "X",
       "Date,Open,High,Low,Close,Volume\n2024-01-02,1,1,1,1,1\n2024-01-03,1,1,1,1,1\n2024-01-02,1,1,1,2,1\n",
       4, "", "second row for the same date 2024-01-02 with other values, the first is line 2"},
      {"Change % that is no number", "SPX",
       "\"Date\",\"Price\",\"Open\",\"High\",\"Low\",\"Vol.\",\"Change %\"\n"
       "\"01/03/2024\",\"4,704.81\",\"4,725.07\",\"4,729.29\",\"4,699.71\",\"3.95B\",\"n.a.\"\n",
       2, "Change %",
       "Change % \"n.a.\" is not a number (this file uses \",\" as field separator and \".\" as decimal "
       "point)"},
      {"volume of an unknown suffix", "SPX",
       "\"Date\",\"Price\",\"Open\",\"High\",\"Low\",\"Vol.\",\"Change %\"\n"
       "\"01/03/2024\",\"4,704.81\",\"4,725.07\",\"4,729.29\",\"4,699.71\",\"3.95T\",\"-0.80%\"\n",
       2, "Volume",
       "Volume \"3.95T\" is not a whole number (this file uses \",\" as field separator and \".\" as decimal "
       "point)"},
      {"a High left out", "X",
       "Date\tOpen\tHigh\tLow\tClose\tVolume\n2024-01-03\t184.22\t\t183.43\t184.25\t1\n", 2, "High",
       "High \"\" is not a price"},
      {"a dividend that is no number", "X",
       "Date,Open,High,Low,Close,Volume,Dividends,Stock Splits\n2024-01-02 00:00:00-05:00,1,1,1,1,1,x,0.0\n",
       2, "Dividends", "Dividends \"x\" is not a number"},
  };
  // The same faults mid-file, where the readers take their words.
  const std::string history = "Date,Open,High,Low,Close,Volume,Dividends,Stock Splits\n";
  // A good row to follow the faulty one, so that the fault is not in the file's last row.
  const std::string later = "2024-01-03 00:00:00-05:00,1,1,1,1,1,0.0,0.0\n";
  // The text number_hint gives for a ',' file, written out so that a change of its wording fails
  // the test.
  const std::string hint = " (this file uses \",\" as field separator and \".\" as decimal point)";
  const Row mid_file[] = {
      {"a dividend with a letter after its digits", "X",
       history + "2024-01-02 00:00:00-05:00,1,1,1,1,1,0.0x,0.0\n" + later, 2, "Dividends",
       "Dividends \"0.0x\" is not a number (this file uses \",\" as field separator and \".\" as decimal "
       "point)"},
      {"a split of two points", "X", history + "2024-01-02 00:00:00-05:00,1,1,1,1,1,0.0,1.0.0\n" + later, 2,
       "Stock Splits",
       "Stock Splits \"1.0.0\" is not a number (this file uses \",\" as field separator and \".\" as decimal "
       "point)"},
      {"a split of a slash after its point", "X",
       history + "2024-01-02 00:00:00-05:00,1,1,1,1,1,0.0,0./\n" + later, 2, "Stock Splits",
       "Stock Splits \"0./\" is not a number" + hint},
      {"a dividend of a point alone", "X", history + "2024-01-02 00:00:00-05:00,1,1,1,1,1,.,0.0\n" + later, 2,
       "Dividends", "Dividends \".\" is not a number" + hint},
      {"an <OPENINT> with a letter", "AAPL.US",
       stooq + "AAPL.US,D,20240102,000000,1,1,1,1,1,1a\nAAPL.US,D,20240103,000000,1,1,1,1,1,0\n", 2,
       "<OPENINT>", "<OPENINT> \"1a\" is not a number"},
      {"a stooq ticker one letter short", "AAPL.US",
       stooq + "AAPL.U,D,20240102,000000,1,1,1,1,1,0\nAAPL.US,D,20240103,000000,1,1,1,1,1,0\n", 2, "<TICKER>",
       "<TICKER> \"AAPL.U\" is not the file's symbol AAPL.US (taken from its name)"},
      // After a good row, where a row that repeats its texts is taken at once: one byte changed.
      {"an <OPENINT> after a good one", "AAPL.US",
       stooq + "AAPL.US,D,20240102,000000,1,1,1,1,1,0\nAAPL.US,D,20240103,000000,1,1,1,1,1,x\n" +
           "AAPL.US,D,20240104,000000,1,1,1,1,1,0\n",
       3, "<OPENINT>", "<OPENINT> \"x\" is not a number"},
      {"a stooq ticker after a good one", "MSFT.US",
       stooq + "MSFT.US,D,20240102,000000,1,1,1,1,1,0\nMSFT.UX,D,20240103,000000,1,1,1,1,1,0\n" +
           "MSFT.US,D,20240104,000000,1,1,1,1,1,0\n",
       3, "<TICKER>", "<TICKER> \"MSFT.UX\" is not the file's symbol MSFT.US (taken from its name)"},
      {"a split after a good one", "IBM",
       "timestamp,open,high,low,close,adjusted_close,volume,dividend_amount,split_coefficient\n"
       "2024-01-04,161.0000,161.7300,160.0800,160.1000,160.1000,4086086,0.0000,1.0\n"
       "2024-01-03,161.0000,161.7300,160.0800,160.1000,160.1000,4086086,0.0000,1.x\n"
       "2024-01-02,161.0000,161.7300,160.0800,160.1000,160.1000,4086086,0.0000,1.0\n",
       3, "split_coefficient", "split_coefficient \"1.x\" is not a number" + hint},
      {"a change after a good one", "SPX",
       "\"Date\",\"Price\",\"Open\",\"High\",\"Low\",\"Vol.\",\"Change %\"\n"
       "\"01/04/2024\",\"4,704.81\",\"4,725.07\",\"4,729.29\",\"4,699.71\",\"3.95B\",\"0.12%\"\n"
       "\"01/03/2024\",\"4,704.81\",\"4,725.07\",\"4,729.29\",\"4,699.71\",\"3.95B\",\"0.1x%\"\n"
       "\"01/02/2024\",\"4,704.81\",\"4,725.07\",\"4,729.29\",\"4,699.71\",\"3.95B\",\"0.12%\"\n",
       3, "Change %", "Change % \"0.1x%\" is not a number" + hint},
  };
  // The arrays differ in length; as spans they have one type, so one loop runs over both.
  for (const std::span<const Row> table : {std::span<const Row>(rows), std::span<const Row>(mid_file)}) {
    for (const Row &row : table) {
      SCOPED_TRACE(row.label);
      const auto parsed = parse_price_file(row.text, row.symbol);
      const auto *error = std::get_if<ParseError>(&parsed);
      // A file that is read where a refusal is due ends the test here, before `error` is
      // dereferenced.
      ASSERT_NE(error, nullptr);
      EXPECT_EQ(error->line, row.line);
      EXPECT_EQ(error->column_name, row.column);
      // The message is compared in full, so new wording in price_messages.cpp has to be carried
      // over to these tables.
      EXPECT_EQ(error->message, row.message);
    }
  }
}

TEST(PriceFile, TxtFilesArePriceFilesOnlyWithADateHeading) {
  EXPECT_TRUE(has_date_heading("<TICKER>,<PER>,<DATE>,<TIME>,<OPEN>\n"));
  // A byte order mark and an empty line before the German heading must not hide it.
  EXPECT_TRUE(has_date_heading("\xEF\xBB\xBF\nDatum;Schluss\n"));
  // A yfinance download starts with Price and has Date on its third line, so this start must be
  // enough although the text holds no Date.
  EXPECT_TRUE(has_date_heading("Price,Close\nTicker,AAPL\n"));
  EXPECT_FALSE(has_date_heading("This folder holds the prices of 2024, updated daily.\n"));
  EXPECT_FALSE(has_date_heading(""));
  // The line begins with a proper heading but has 5 + 4096 = 4101 bytes, past the limit for a
  // line, so it must not count.
  EXPECT_FALSE(has_date_heading("Date," + std::string(kMaxLineBytes, 'x') + "\n"));
}

TEST(PriceFile, BoundsLinesAndColumns) {
  const std::string header = "Date,Open,High,Low,Close,Volume\n";
  const std::string row = "2000-01-03,1,2,0.5,1.5,7";
  // For a file that reads, this gives an empty ParseError, so a missing refusal shows as a failed
  // comparison and not as an exception from std::get.
  const auto error_of = [](const std::string &text) {
    const auto parsed = parse_price_file(text);
    return std::holds_alternative<ParseError>(parsed) ? std::get<ParseError>(parsed) : ParseError{};
  };
  // A row of exactly 4096 bytes reads (blanks inside its last field), one more byte does not.
  const std::string full = row.substr(0, row.size() - 1) + std::string(kMaxLineBytes - row.size(), ' ') + "7";
  // `row` has 24 bytes: 23 without its final 7, then 4096 - 24 = 4072 blanks, then the 7 again.
  // The checks below rest on this sum, so a mismatch stops the test.
  ASSERT_EQ(full.size(), kMaxLineBytes);
  // The line break is not part of the count: the same 4096 bytes must read with it and, in the
  // next check, without it at the end of the text.
  EXPECT_TRUE(std::holds_alternative<PriceFile>(parse_price_file(header + full + "\n")));
  EXPECT_TRUE(std::holds_alternative<PriceFile>(parse_price_file(header + full)));
  // A blank after the 7 makes 4097 bytes; blanks at the end of a line count towards its length.
  EXPECT_EQ(error_of(header + full + " \n").line, 2U);
  EXPECT_EQ(error_of(header + full + " ").message, "line of 4097 bytes; at most 4096");
  // The run of quotes must be refused at the line where it stands, after the header and a good
  // row.
  EXPECT_EQ(error_of(header + row + "\n" + std::string(100000, '\"') + "\n").line, 3U);
  EXPECT_EQ(error_of(std::string(5000, ' ') + "x\n" + row + "\n").line, 1U);

  // Six named columns to start from; the loop adds 58 more, up to the limit of 64.
  std::string wide = "Date,Open,High,Low,Close,Volume";
  for (std::size_t i = 6; i < kMaxColumns; ++i) wide += ",x";
  // Each comma adds one empty field, so the row matches the header: 6 + 58 = 64. The file must
  // read although the x columns hold nothing.
  const std::string wide_row = row + std::string(kMaxColumns - 6, ',');
  EXPECT_TRUE(std::holds_alternative<PriceFile>(parse_price_file(wide + "\n" + wide_row + "\n")));
  // Header and row both grow by one column, so they still agree and the count itself is what is
  // refused.
  EXPECT_EQ(error_of(wide + ",x\n" + wide_row + ",\n").message, "header of 65 columns; at most 64");
}

}  // namespace
}  // namespace tickora::service
