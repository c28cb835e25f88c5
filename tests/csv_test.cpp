// The two CSV parsers (the history one also fed in pieces) and the history date reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cfloat>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "detail/alloc.h"
#include "detail/csv.h"
#include "stocks.h"

// AddressSanitizer builds know the requested size of every block.
#if defined(__SANITIZE_ADDRESS__)
#define TICKORA_HAS_ALLOCATED_SIZE 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang announces the sanitizer through __has_feature. The call has a nested #if of its own
// because a compiler without that operator could not parse it inside the #elif condition.
#define TICKORA_HAS_ALLOCATED_SIZE 1
#endif
#endif
#ifdef TICKORA_HAS_ALLOCATED_SIZE
// From the sanitizer runtime (GCC ships no header for it): the size a block was asked for.
extern "C" std::size_t __sanitizer_get_allocated_size(const volatile void *block);
#else
#include <malloc.h>
#endif

namespace {

using tickora::detail::DayMonthYear;
using tickora::detail::parse_csv_file;
using tickora::detail::parse_csv_history_file;
using tickora::detail::scan_day_month_year;

// A NUL-terminated copy of `text` in a heap block of exactly its size, so that ASan reports the
// first byte read past the terminator.
class Body {
 public:
  // The length comes from the string and not from a terminator, so a NUL inside `text` would be
  // copied too. An empty text gives a block of one byte, the terminator.
  explicit Body(const std::string &text) : bytes_(text.size() + 1) {
    std::memcpy(bytes_.data(), text.data(), text.size());
    bytes_[text.size()] = '\0';
  }
  // The pointer is valid for as long as the Body lives, and writable, which
  // TextsAreCopiesOfExactSize uses to overwrite the text after the parse.
  char *get() { return bytes_.data(); }

 private:
  std::vector<char> bytes_;
};

// free_stocks takes the head of a list, so a List must own the first record and not one from the
// middle. unique_ptr skips the deleter for null, which is what a refused body gives.
struct ListDeleter {
  void operator()(stock *list) const { free_stocks(list); }
};
using List = std::unique_ptr<stock, ListDeleter>;

// The body is released on return while the list lives on, so a record that kept a pointer into the
// text would be caught by AddressSanitizer as soon as a test reads it.
List parse_quotes(const std::string &text) {
  Body body(text);
  return List(parse_csv_file(body.get()));
}

// Takes the whole body in one call. The HistoryParser tests use its result as the reference for
// bodies fed in pieces.
List parse_history(const std::string &text) {
  Body body(text);
  return List(parse_csv_history_file(body.get()));
}

// The pointers are borrowed and stay valid while the owning List does. A null list gives an empty
// vector, so callers that must tell null from a list check the pointer as well.
std::vector<const stock *> records_of(const stock *list) {
  std::vector<const stock *> records;
  for (const stock *record = list; record != nullptr; record = record->NextStock) records.push_back(record);
  return records;
}

// Links run both ways in line order, with null ends.
void expect_linked(const stock *list) {
  const auto records = records_of(list);
  for (std::size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i]->PreviousStock, i == 0 ? nullptr : records[i - 1]) << "record " << i;
    EXPECT_EQ(records[i]->NextStock, i + 1 == records.size() ? nullptr : records[i + 1]) << "record " << i;
  }
}

// A null `expected` demands a null field, which is a different result from the text \"N/A\" or an
// empty string. ASSERT_NE leaves this helper alone, so the caller goes on with its next field.
void expect_text(const char *actual, const char *expected, const char *what) {
  if (expected == nullptr) {
    EXPECT_EQ(actual, nullptr) << what;
  } else {
    ASSERT_NE(actual, nullptr) << what;
    EXPECT_STREQ(actual, expected) << what;
  }
}

// Comparing bits is stricter than ==: -0.0f equals 0.0f but has another sign bit, and a NaN is
// unequal even to itself yet has bits that can match. memcpy reads them without breaking the
// aliasing rules.
std::uint32_t bits_of(float value) {
  std::uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// ---------------------------------------------------------------------------------------------
// parse_csv_file

struct Quote {
  // The order here is not that of the CSV line: the price comes third in the line, and the line
  // gives the high before the low while `min` stands before `max` here. Keep this in mind when
  // filling a Quote by position.
  const char *symbol, *name, *date, *time;
  float current, last, open, min, max, variation, percent;
  std::int32_t volume;
};

void expect_quotes(const stock *list, const std::vector<Quote> &expected) {
  const auto records = records_of(list);
  // The sizes must agree before the loop, which indexes `expected` by the record's position. A
  // null list passes as a list of no records.
  ASSERT_EQ(records.size(), expected.size());
  expect_linked(list);
  for (std::size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE("record " + std::to_string(i));
    const stock &r = *records[i];
    const Quote &q = expected[i];
    expect_text(r.Symbol, q.symbol, "Symbol");
    expect_text(r.Name, q.name, "Name");
    expect_text(r.Date, q.date, "Date");
    expect_text(r.Time, q.time, "Time");
    EXPECT_EQ(r.CurrentPrice, q.current);
    EXPECT_EQ(r.LastPrice, q.last);
    EXPECT_EQ(r.OpenPrice, q.open);
    EXPECT_EQ(r.MinPrice, q.min);
    EXPECT_EQ(r.MaxPrice, q.max);
    EXPECT_EQ(r.Variation, q.variation);
    // The expected percentages are worked out in the test and narrowed to float, so this field
    // gets gtest's tolerance of four units in the last place; the other numbers must match
    // exactly.
    EXPECT_FLOAT_EQ(r.Pourcentage, q.percent);
    EXPECT_EQ(r.Volume, q.volume);
  }
}

// The fields are symbol, name, price, date, time, change, open, high, low and volume. There is no
// line feed at the end: the tests add the ending they want to try.
constexpr const char *kIbmLine =
    "\"IBM\",\"INTL BUSINESS MAC\",10.5,\"9/19/2003\",\"4:01pm\",0.5,10.1,10.9,9.9,1234567";
// Two values are not in the line but derived from it: the previous close is 10.5 - 0.5 = 10.0 and
// the percentage 100 * 0.5 / 10.0 = 5.0. The quotation marks remain part of the texts.
const Quote kIbm = {"\"IBM\"",
                    "\"INTL BUSINESS MAC\"",
                    "\"9/19/2003\"",
                    "\"4:01pm\"",
                    10.5f,
                    10.0f,
                    10.1f,
                    9.9f,
                    10.9f,
                    0.5f,
                    5.0f,
                    1234567};

// A line counts once its line feed is there, so an unfinished last line is dropped without harm. A
// finished line that cannot be read is different: it makes the whole call return null, even when
// good records came before it.
TEST(ParseCsvFile, BodiesAndTheirLists) {
  struct Row {
    const char *label;
    std::string body;
    std::optional<std::vector<Quote>> expected;  // nullopt: the call returns null
  };
  // The change is subtracted with its sign: 10.5 - (-0.5) = 11.0, and 100 * -0.5 / 11.0 is about
  // -4.55. The three empty price fields keep their places and read as 0, unlike empty fields in a
  // history line.
  const Quote falling = {"\"X\"",
                         "\"X CO\"",
                         "\"1/2/2003\"",
                         "\"10:00am\"",
                         10.5f,
                         11.0f,
                         0,
                         0,
                         0,
                         -0.5f,
                         static_cast<float>(100.0 * -0.5 / 11.0),
                         0};
  // The comma between quotation marks does not split the name. If it did, the later fields would
  // move by one and 27.5 would no longer be read as the price.
  const Quote quoted_comma = {"\"BOBJ\"",
                              "\"BUSINESS OBJECTS, S.A.\"",
                              "\"9/19/2003\"",
                              "\"4:00pm\"",
                              27.5f,
                              27.0f,
                              27.1f,
                              26.9f,
                              27.8f,
                              0.5f,
                              static_cast<float>(50.0 / 27.0),
                              900};
  // Five N/A are still below the limit, so the ten fields are read one by one: the texts stay
  // \"N/A\" and the numbers that do not convert become 0.
  const Quote five_na = {"\"ABC\"", "N/A", "N/A", "N/A", 0, 0, 0, 0, 0, 0, 0, 0};
  // From six N/A on, the record keeps its symbol alone and the other texts are null, not \"N/A\".
  // The occurrences are counted in the line and not by field, as the row without commas between
  // them shows.
  const Quote six_na = {"\"DEF\"", nullptr, nullptr, nullptr, 0, 0, 0, 0, 0, 0, 0, 0};
  const std::string line = kIbmLine;
  // Expected lists need double braces, one pair for the optional and one for the vector. Of the
  // short lines, note the one with nine commas: its tenth field would be empty at the end of the
  // line, and that is refused, although empty fields further forward are accepted.
  const std::vector<Row> rows = {
      {"one line", line + "\n", {{kIbm}}},
      {"crlf line reads the same volume", line + "\r\n", {{kIbm}}},
      {"lost last line without line feed", line + "\n" + line, {{kIbm}}},
      {"no line feed at all", line, std::nullopt},
      {"empty body", "", std::nullopt},
      {"three lines in order", line + "\n" + line + "\n" + line + "\n", {{kIbm, kIbm, kIbm}}},
      {"negative variation", "\"X\",\"X CO\",10.5,\"1/2/2003\",\"10:00am\",-0.5,,,,0\n", {{falling}}},
      {"quoted comma in the name",
       "\"BOBJ\",\"BUSINESS OBJECTS, S.A.\",27.5,\"9/19/2003\",\"4:00pm\",0.5,27.1,27.8,26.9,900\n",
       {{quoted_comma}}},
      {"eleventh field ignored", line + ",\"extra\"\n", {{kIbm}}},
      {"five N/A read in full", "\"ABC\",N/A,N/A,N/A,N/A,0,N/A,0,0,0\n", {{five_na}}},
      {"six N/A keep the symbol only", "\"DEF\",N/A,N/A,N/A,N/A,N/A,N/A\n", {{six_na}}},
      {"six N/A need no ten fields", "\"DEF\",N/AN/AN/AN/AN/AN/A\n", {{six_na}}},
      {"nine fields", "a,b,1,d,t,1,1,1,1\n", std::nullopt},
      {"ninth comma ends the line", "a,b,1,d,t,1,1,1,1,\n", std::nullopt},
      {"empty line", "\n", std::nullopt},
      {"carriage return line", "\r\n", std::nullopt},
      {"good lines then an empty one", line + "\n" + line + "\n" + line + "\n\n", std::nullopt},
      {"short line after good ones", line + "\n" + line + "\na,b\n", std::nullopt},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.label);
    const List list = parse_quotes(row.body);
    if (!row.expected) {
      EXPECT_EQ(list.get(), nullptr);
    } else {
      // An earlier mismatch in a row does not stop the table; the trace label tells which body
      // failed.
      expect_quotes(list.get(), *row.expected);
    }
  }
}

// The records own their texts, each in a block of exactly its length and NUL: exact under
// AddressSanitizer, which knows each block's requested size; elsewhere within the allocator's
// rounding of a few machine words.
TEST(ParseCsvFile, TextsAreCopiesOfExactSize) {
  Body body(std::string(kIbmLine) + "\n");
  const List list(parse_csv_file(body.get()));
  ASSERT_NE(list, nullptr);
  // Overwriting the parsed text shows that the records hold copies: a pointer into the body would
  // now read as a run of x.
  std::memset(body.get(), 'x', std::strlen(kIbmLine));
  expect_quotes(list.get(), {kIbm});
  for (const char *text : {list->Symbol, list->Name, list->Date, list->Time}) {
    SCOPED_TRACE(text);
    const std::size_t needed = std::strlen(text) + 1;
#ifdef TICKORA_HAS_ALLOCATED_SIZE
    EXPECT_EQ(__sanitizer_get_allocated_size(text), needed);
#else
    EXPECT_GE(malloc_usable_size(const_cast<char *>(text)), needed);
    // With 8-byte pointers the allowance is 24 bytes. The symbol needs 6 bytes, three letters, two
    // quotation marks and the NUL, so its block may have at most 29 usable bytes.
    EXPECT_LT(malloc_usable_size(const_cast<char *>(text)), needed + 3 * sizeof(void *));
#endif
  }
}

// The percentage of a previous close of zero, or of a quotient beyond the float range; nothing
// else of the record changes.
TEST(ParseCsvFile, PercentageHasAValueForEveryPreviousClose) {
  struct Row {
    const char *label;
    const char *current, *variation;
    float last, percent;
  };
  const float inf = INFINITY;
  // The quotient is formed in double before it is narrowed: 3e38 - (-3e38) = 6e38 is infinite as a
  // float, yet 100 * -3e38 / 6e38 gives -50. A previous close of zero yields 0 instead of a
  // division, and 1 over infinity gives 0 by ordinary arithmetic.
  const Row rows[] = {
      {"neither converts", "N/A", "N/A", 0.0f, 0.0f},
      {"previous close zero", "2.5", "2.5", 0.0f, 0.0f},
      {"neighbouring prices", "16777216", "16777215", 1.0f, 1677721500.0f},
      {"previous close beyond floats", "3e38", "-3e38", inf, -50.0f},
      {"infinite price", "inf", "1", inf, 0.0f},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.label);
    const std::string body = std::string("S,N,") + row.current + ",D,T," + row.variation + ",1,2,3,4\n";
    const List list = parse_quotes(body);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->LastPrice, row.last);
    EXPECT_EQ(list->Pourcentage, row.percent);
    EXPECT_EQ(list->OpenPrice, 1.0f);
    EXPECT_EQ(list->Volume, 4);
  }
}

// Infinity minus infinity is NaN, which then carries over into the percentage. isnan is needed
// because a NaN compares unequal to any expected value.
TEST(ParseCsvFile, PercentageOfNonNumbersIsNan) {
  const List list = parse_quotes("S,N,inf,D,T,inf,1,2,3,4\n");
  ASSERT_NE(list, nullptr);
  EXPECT_TRUE(std::isnan(list->Pourcentage));
  EXPECT_TRUE(std::isnan(list->LastPrice));
}

// Volume saturates at 32 bits, Exact.Volume at 64.
TEST(ParseCsvFile, VolumeSaturates) {
  struct Row {
    const char *label;
    const char *volume;
    std::int32_t expected;
    std::int64_t exact;
  };
  // Saturation goes by value, not by the number of digits: the volume with many leading zeros is
  // still 6234567890, which stops at 2147483647 in 32 bits and is kept whole in 64. A carriage
  // return behind the digits is ignored, and a text without digits gives 0.
  const Row rows[] = {
      {"largest", "2147483647", INT32_MAX, INT32_MAX},
      {"one above", "2147483648", INT32_MAX, 2147483648},
      {"index volume", "6234567890", INT32_MAX, 6234567890},
      {"far above", "99999999999999999999999", INT32_MAX, INT64_MAX},
      {"smallest", "-2147483648", INT32_MIN, INT32_MIN},
      {"one below", "-2147483649", INT32_MIN, -2147483649},
      {"largest of 64 bits", "9223372036854775807", INT32_MAX, INT64_MAX},
      {"one above 64 bits", "9223372036854775808", INT32_MAX, INT64_MAX},
      {"smallest of 64 bits", "-9223372036854775808", INT32_MIN, INT64_MIN},
      {"one below 64 bits", "-9223372036854775809", INT32_MIN, INT64_MIN},
      {"leading zeros", "000000000000000000000006234567890", INT32_MAX, 6234567890},
      {"carriage return behind", "20346633\r", 20346633, 20346633},
      {"no digits", "N/A", 0, 0},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.label);
    const List list = parse_quotes(std::string("S,N,1,D,T,0,1,2,3,") + row.volume + "\n");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->Volume, row.expected);
    EXPECT_EQ(list->Exact.Volume, row.exact);
    // The same volume goes through the history parser as well, so both line forms must follow one
    // rule. The short first line stands in for the header, which is skipped unread.
    const List days = parse_history(std::string("Date\n1-Aug-00,1,2,3,4,") + row.volume + "\n");
    ASSERT_NE(days, nullptr);
    EXPECT_EQ(days->Volume, row.expected);
    EXPECT_EQ(days->Exact.Volume, row.exact);
  }
}

// An overload beside the float version, so the type of the argument decides how many bits are
// compared.
std::uint64_t bits_of(double value) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// Price fields of one record, bit for bit: the floats against `single`, the exact ones against `exact`.
void expect_prices(std::initializer_list<float> singles, std::initializer_list<double> exacts, float single,
                   double exact) {
  for (float value : singles) EXPECT_EQ(bits_of(value), bits_of(single));
  for (double value : exacts) EXPECT_EQ(bits_of(value), bits_of(exact));
}

// Every price reaches both parts of the record, each rounded once from the answer's text: the
// float as strtof gives it, Exact as strtod does (18321.47 is not the float 18321.470703125
// widened). Plain decimals, long digit strings, exponents, signs and words; in the quote's four
// price fields and in the history's four.
TEST(ParseCsv, EveryPriceReachesTheFloatAndTheExactPart) {
  // Several entries sit on rounding edges. 9007199254740993 is 2^53 + 1, which a double cannot
  // hold, so it becomes 9007199254740992. 1e400 overflows to infinity, 1e-400 underflows to zero,
  // and -0 must keep its sign bit, which the comparison by bits checks. The hexadecimal 0x1.8p1 is
  // 3.
  const char *const prices[] = {"18321.47",
                                "478123.45",
                                "1.083517",
                                "0.00000412",
                                "0.0217",
                                "1.0840",
                                "45",
                                "-37.63",
                                "0.1",
                                "187.14999389648438",
                                "1.0835169553756714",
                                "4.120000085094944e-06",
                                "1E3",
                                "9007199254740993",
                                "9007199254740992.5",
                                "123456789012345678901234567890",
                                "0.000000000000000000000000000001",
                                "1e400",
                                "1e-400",
                                "-0",
                                "+5.5",
                                ".5",
                                "5.",
                                "0x1.8p1",
                                "inf",
                                "nan",
                                "N/A",
                                ""};
  for (const char *price : prices) {
    SCOPED_TRACE(price);
    // Both references are read from the text itself. Narrowing the double to get the float would
    // round twice and could differ in the last bit.
    const float single = std::strtof(price, nullptr);
    const double exact = std::strtod(price, nullptr);
    const std::string p = price;
    const List quote = parse_quotes("S,N," + p + ",D,T,0," + p + "," + p + "," + p + ",1\n");
    ASSERT_NE(quote, nullptr);
    expect_prices(
        {quote->CurrentPrice, quote->OpenPrice, quote->MaxPrice, quote->MinPrice},
        {quote->Exact.CurrentPrice, quote->Exact.OpenPrice, quote->Exact.MaxPrice, quote->Exact.MinPrice},
        single, exact);
    if (p.empty()) continue;  // an empty history field is no field
    // A history line has its close in the fourth price field, and it lands in LastPrice;
    // CurrentPrice, which a quote fills, plays no part here.
    const List day = parse_history("Date\n1-Aug-00," + p + "," + p + "," + p + "," + p + ",7\n");
    ASSERT_NE(day, nullptr);
    expect_prices({day->OpenPrice, day->MaxPrice, day->MinPrice, day->LastPrice},
                  {day->Exact.OpenPrice, day->Exact.MaxPrice, day->Exact.MinPrice, day->Exact.LastPrice},
                  single, exact);
    EXPECT_EQ(day->Exact.Volume, 7);
  }
}

// The previous close in Exact is the double nearest to the decimal difference of price and change,
// and the percentage is taken from it; the float fields keep their own arithmetic.
TEST(ParseCsvFile, ExactPreviousCloseIsTheDecimalDifference) {
  struct Row {
    const char *current;
    const char *change;
    const char *previous;  // the exact difference, written out
  } rows[] = {
      {"1.0835", "-0.0024", "1.0859"},
      {"1.0835", "0.0024", "1.0811"},
      {"18321.47", "12.5", "18308.97"},
      {"0.00000412", "0.00000001", "0.00000411"},
      {"10.5", "0.5", "10"},
      {"-37.63", "-55.1", "17.47"},
      {"0.3", "0.1", "0.2"},
      {"5", "5", "0"},
      {"9007199254740992", "-1", "9007199254740993"},
      {"1e3", "1", "999"},
      {"N/A", "0.25", "-0.25"},
  };
  // Subtracting the two doubles would not do for Exact: 0.3 - 0.1 gives 0.19999999999999998 in
  // double, while the row expects the double nearest to 0.2. A text that does not convert counts
  // as zero, so N/A with a change of 0.25 gives -0.25.
  for (const Row &row : rows) {
    SCOPED_TRACE(std::string(row.current) + " - " + row.change);
    const List list = parse_quotes(std::string("S,N,") + row.current + ",D,T," + row.change + ",1,2,3,4\n");
    ASSERT_NE(list, nullptr);
    const double previous = std::strtod(row.previous, nullptr);
    const double change = std::strtod(row.change, nullptr);
    EXPECT_EQ(bits_of(list->Exact.LastPrice), bits_of(previous));
    // The comparison is exact, so the order of operations matters: multiply by 100 first, then
    // divide. Another order could round differently in the last bit. The row 5 - 5 has a previous
    // close of zero and expects 0.
    EXPECT_EQ(list->Exact.Pourcentage, previous == 0.0 ? 0.0 : 100.0 * change / previous);
    // The float field follows another path: each text is rounded to float, the two are widened and
    // subtracted as doubles, and the difference is narrowed once.
    const double float_previous = static_cast<double>(std::strtof(row.current, nullptr)) -
                                  static_cast<double>(std::strtof(row.change, nullptr));
    EXPECT_EQ(list->LastPrice, static_cast<float>(float_previous));
  }
}

// ---------------------------------------------------------------------------------------------
// parse_csv_history_file

struct Day {
  // The order is that of a history line, so here the high comes before the low, the reverse of
  // Quote.
  const char *date;
  float open, max, min, close;
  std::int32_t volume;
};

void expect_days(const stock *list, const std::vector<Day> &expected) {
  const auto records = records_of(list);
  ASSERT_EQ(records.size(), expected.size());
  expect_linked(list);
  for (std::size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE("record " + std::to_string(i));
    const stock &r = *records[i];
    expect_text(r.Date, expected[i].date, "Date");
    // A history line carries no symbol, name, time, current price or change. Their fields must be
    // null or zero, so a parser that left them unset would fail here.
    EXPECT_EQ(r.Symbol, nullptr);
    EXPECT_EQ(r.Name, nullptr);
    EXPECT_EQ(r.Time, nullptr);
    EXPECT_EQ(r.OpenPrice, expected[i].open);
    EXPECT_EQ(r.MaxPrice, expected[i].max);
    EXPECT_EQ(r.MinPrice, expected[i].min);
    EXPECT_EQ(r.LastPrice, expected[i].close);
    EXPECT_EQ(r.Volume, expected[i].volume);
    EXPECT_EQ(r.CurrentPrice, 0.0f);
    EXPECT_EQ(r.Variation, 0.0f);
    EXPECT_EQ(r.Pourcentage, 0.0f);
  }
}

constexpr const char *kHeader = "Date,Open,High,Low,Close,Volume,Adj. Close*\n";
// The date is stored as two digits each of year, month and day, so 31-Dec-20 becomes 201231. The
// column after the volume is not read into any field checked here.
const Day kDec31 = {"201231", 50.0f, 51.0f, 49.0f, 49.65f, 20346633};

// Empty fields vanish, as with strtok, so a record needs five non-empty fields: the date and four
// prices. The volume may be absent and is then 0. As with quotes, a finished line that falls short
// makes the whole call null.
TEST(ParseCsvHistoryFile, BodiesAndTheirLists) {
  struct Row {
    const char *label;
    std::string body;
    std::optional<std::vector<Day>> expected;  // nullopt: the call returns null
  };
  const std::string header = kHeader;
  const std::string day = "31-Dec-20,50.00,51.00,49.00,49.65,20346633,49.65";
  // With the high field empty, the values after it move up: 49.00 becomes the high, 49.65 the low,
  // 20346633 the close, and no volume is left. In the row with 31-Ju the comma ends the date
  // before any year is seen, so the date is 000031 and -00 is read as the open price.
  const std::vector<Row> rows = {
      {"one day", header + day + "\n", {{kDec31}}},
      {"header text is never read", "N/A,,\"\n" + day + "\n", {{kDec31}}},
      {"crlf line", header + day + "\r\n", {{kDec31}}},
      {"crlf after the volume", header + "31-Dec-20,50.00,51.00,49.00,49.65,20346633\r\n", {{kDec31}}},
      {"lost last day", header + day + "\n" + day, {{kDec31}}},
      {"header only", header, std::nullopt},
      {"no line feed", "Date,Open", std::nullopt},
      {"empty body", "", std::nullopt},
      {"five fields, volume 0",
       header + "31-Dec-20,50.00,51.00,49.00,49.65\n",
       {{{"201231", 50, 51, 49, 49.65f, 0}}}},
      {"empty high field shifts the rest",
       header + "31-Dec-20,50.00,,49.00,49.65,20346633\n",
       {{{"201231", 50, 49, 49.65f, 20346633.0f, 0}}}},
      {"leading and doubled commas lose nothing",
       header + ",,31-Dec-20,,50.00,51.00,,49.00,49.65,,20346633\n",
       {{kDec31}}},
      {"four fields", header + "31-Dec-20,50.00,51.00,49.00\n", std::nullopt},
      {"commas only", header + ",,,,,,\n", std::nullopt},
      {"empty line stops all", header + day + "\n\n" + day + "\n", std::nullopt},
      {"short line after good ones", header + day + "\n" + day + "\n31-Dec-20,1\n", std::nullopt},
      {"N/A does not convert",
       header + "31-Dec-20,N/A,51.00,49.00,49.65,N/A\n",
       {{{"201231", 0, 51, 49, 49.65f, 0}}}},
      {"month cut short by a comma", header + "31-Ju,-00,1,2,3,4\n", {{{"000031", -0.0f, 1, 2, 3, 4}}}},
      {"days in order",
       header + "2-Jan-03,1,2,3,4,5\n3-Jan-03,6,7,8,9,10\n",
       {{{"030102", 1, 2, 3, 4, 5}, {"030103", 6, 7, 8, 9, 10}}}},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.label);
    const List list = parse_history(row.body);
    if (!row.expected) {
      EXPECT_EQ(list.get(), nullptr);
    } else {
      expect_days(list.get(), *row.expected);
    }
  }
}

// The field is read like sscanf's %d-%3s-%d, with a form of its own for four year digits first.
// Day and year are reduced to their last two digits without sign, and a part that is missing or
// unknown becomes 00, so the length stays six.
TEST(ParseCsvHistoryFile, DateIsAlwaysSixDigits) {
  struct Row {
    const char *label;
    const char *field;
    const char *date;
  };
  // Three characters are taken for the month, whatever they are. In 1-Ma-99 they are Ma and the
  // hyphen, so the month is unknown, no hyphen is left and the year stays unread: 000001. In
  // 5-March-99 they are Mar, and the c behind them stops the year: 000305. The day 123 becomes 23.
  // The bytes 0xC5 and 0x10 are E and P with one bit changed, which a careless case fold might
  // accept.
  const Row rows[] = {
      {"January", "5-Jan-99", "990105"},
      {"March", "5-Mar-99", "990305"},
      {"December", "9-Dec-00", "001209"},
      {"month in capitals", "19-AUG-03", "030819"},
      {"month in lower case", "19-sep-03", "030919"},
      {"unknown month", "19-Foo-03", "030019"},
      {"month in mixed case", "19-sEp-03", "030919"},
      {"a letter with the top bit set is no letter", "19-S\xc5P-03", "030019"},
      {"a control byte is no letter", "19-Se\x10-03", "030019"},
      {"short month name takes the hyphen", "1-Ma-99", "000001"},
      {"long month name leaves the year unread", "5-March-99", "000305"},
      {"month by digits", "5-03-99", "000005"},
      {"four-digit year", "19-Sep-2003", "030919"},
      {"three-digit day", "123-Jan-05", "050123"},
      {"negative numbers", "-5-Feb--7", "070205"},
      {"signs and blanks", " +5- Jun- 8", "080605"},
      {"huge year", "1-Jul-123456789012345678901234567890", "900701"},
      {"no hyphens", "20030919", "000019"},
      {"no digits", "Dec", "000000"},
      {"ISO form", "2003-09-19", "030919"},
      {"ISO with blanks before", " 1999-12-31", "991231"},
      {"ISO with time behind", "2003-09-19T16:00", "030919"},
      {"too many year digits is not ISO", "20031-09-19", "000031"},
  };
  // Five plain numbers follow the date field, so the line is complete whatever the date looks like
  // and a null list here would point at the date reader.
  for (const auto &row : rows) {
    SCOPED_TRACE(row.label);
    const List list = parse_history(std::string(kHeader) + row.field + ",1,2,3,4,5\n");
    ASSERT_NE(list, nullptr);
    expect_text(list->Date, row.date, "Date");
  }
}

// Every month name, in any letter case, gives its calendar number.
TEST(ParseCsvHistoryFile, EveryMonthNameMaps) {
  // The names stand in calendar order because the expected month number is the index plus one.
  const char *const names[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (int month = 0; month < 12; ++month) {
    const std::string name = names[month];
    std::string upper = name, lower = name;
    // toupper and tolower need a value in the range of unsigned char; a negative char would be
    // undefined behaviour.
    for (auto &c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (auto &c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    char expected[7];
    // The buffer holds six digits and the NUL. For Mar the index is 2, so the text is 070303: year
    // 07, month 03, day 03.
    std::snprintf(expected, sizeof expected, "07%02d03", month + 1);
    for (const auto &spelling : {name, upper, lower}) {
      SCOPED_TRACE(spelling);
      // The line ends after the close, since five fields are enough; the year is written with four
      // digits and must shrink to 07.
      const List list = parse_history(std::string(kHeader) + "3-" + spelling + "-2007,1,2,3,4\n");
      ASSERT_NE(list, nullptr);
      expect_text(list->Date, expected, "Date");
    }
  }
}

// A leading comma, which the strtok rules skip, changes nothing in the record, whatever form the
// fields of the line take.
TEST(ParseCsvHistoryFile, LeadingCommaReadsTheSameRecord) {
  const char *const days[] = {"1", "9", "19", "31", "031", "123", "+5", " 5"};
  const char *const month_names[] = {"Jan", "dec", "SEP", "Foo", "Ma1", "Sept"};
  const char *const years[] = {"0", "03", "99", "2003", "20031", "-7"};
  const char *const prices[] = {"50.00",         "5",        "0.5",      ".5",       "5.",
                                "-1.25",         "+2.5",     "16777216", "16777217", "1.0000000001",
                                "1.00000000001", "123456.7", "1e5",      "0x1p3",    " 7.5",
                                "N/A",           "",         "inf",      "99999999", "12345678.9",
                                "49.65\r",       ".",        "9999999",  "999999.9", ".0000001",
                                "00000005",      "1234.5678"};
  const char *const volumes[] = {"",   "0",  "20346633", "123456789", "1234567890", "99999999999",
                                 "-5", "+7", " 42",      "12a",       "7\r",        "\r"};
  const char *const tails[] = {"", ",49.65", ",,x", "\r", ","};
  // The seed is fixed, so a failing line comes up again when the same build is run again.
  std::mt19937 random(20261222);
  // Takes one entry of an array by remainder. The slight bias this brings is harmless, as the test
  // needs variety and not an even spread.
  const auto pick = [&random](const auto &choices) {
    return std::string(choices[random() % std::size(choices)]);
  };
  for (int i = 0; i < 20000; ++i) {
    std::string line = pick(days) + "-" + pick(month_names) + "-" + pick(years);
    // About one price in three is drawn from the odd forms and the others are a plain 50.25, so
    // many lines differ from the usual form in a single field.
    for (int price = 0; price < 4; ++price) line += "," + (random() % 3 == 0 ? pick(prices) : "50.25");
    const std::string volume = pick(volumes);
    // An empty choice leaves out the comma too, so the line has no volume field at all and the
    // tail that follows may take its place.
    if (!volume.empty()) line += "," + volume;
    line += pick(tails);
    SCOPED_TRACE(line);
    const List usual = parse_history(std::string(kHeader) + line + "\n");
    const List general = parse_history(std::string(kHeader) + "," + line + "\n");
    // Some lines are refused, for instance when an empty price leaves too few fields. Then both
    // spellings must be refused, and there are no records to compare.
    ASSERT_EQ(usual == nullptr, general == nullptr);
    if (usual == nullptr) continue;
    expect_text(usual->Date, general->Date, "Date");
    EXPECT_EQ(bits_of(usual->OpenPrice), bits_of(general->OpenPrice));
    EXPECT_EQ(bits_of(usual->MaxPrice), bits_of(general->MaxPrice));
    EXPECT_EQ(bits_of(usual->MinPrice), bits_of(general->MinPrice));
    EXPECT_EQ(bits_of(usual->LastPrice), bits_of(general->LastPrice));
    EXPECT_EQ(usual->Volume, general->Volume);
  }
}

// Every record a failing call made is released: the sanitizer build reports any leak here.
TEST(ParseCsvHistoryFile, FailingLineReleasesTheRecordsMade) {
  // A hundred records are already linked when the last line, with two fields, ends the call, so
  // the failure has a long list to release. The quotes below do the same for the other parser.
  std::string body = kHeader;
  for (int i = 0; i < 100; ++i) body += "31-Dec-20,50.00,51.00,49.00,49.65,20346633\n";
  EXPECT_EQ(parse_history(body + "31-Dec-20,50.00\n"), nullptr);
  std::string quotes;
  for (int i = 0; i < 100; ++i) quotes += std::string(kIbmLine) + "\n";
  EXPECT_EQ(parse_quotes(quotes + "a,b\n"), nullptr);
}

// ---------------------------------------------------------------------------------------------
// HistoryParser: a body fed in pieces gives the list the whole body gives

// Feeds body[from, to) to `parser` in pieces that end at those of `cuts` (ascending) that fall
// inside it, the last piece running to `to`. Each piece is a heap block of exactly its bytes, without a
// terminator, released right after it is taken: a read past a piece, or a pointer kept into one, is an error
// AddressSanitizer reports.
void feed_pieces(tickora::detail::HistoryParser &parser, const std::string &body, std::size_t from,
                 std::size_t to, const std::vector<std::size_t> &cuts) {
  std::vector<std::size_t> ends;
  for (const std::size_t cut : cuts) {
    // The comparisons are strict because a cut at either end of the range would make an empty
    // piece.
    if (cut > from && cut < to) ends.push_back(cut);
  }
  ends.push_back(to);
  for (const std::size_t end : ends) {
    // This skips repeated cuts and an empty range. From 0 to 10 with cuts 3, 3 and 12, the ends
    // are 3, 3 and 10, and the pieces fed are [0, 3) and [3, 10). A cut out of ascending order
    // would be skipped in the same way.
    if (end <= from) continue;
    std::vector<char> piece(body.begin() + static_cast<std::ptrdiff_t>(from),
                            body.begin() + static_cast<std::ptrdiff_t>(end));
    parser.take(piece.data(), piece.size());
    from = end;
  }
}

// finish passes the list to the caller, who owns it from then on; the records outlive the parser,
// which is destroyed on return.
List parse_history_in_pieces(const std::string &body, const std::vector<std::size_t> &cuts) {
  tickora::detail::HistoryParser parser;
  feed_pieces(parser, body, 0, body.size(), cuts);
  return List(parser.finish());
}

// Cuts every `piece` bytes of a body of `size` bytes.
std::vector<std::size_t> every(std::size_t piece, std::size_t size) {
  // The size itself is left out, since feed_pieces adds the end: pieces of 7 in 20 bytes give 7
  // and 14. `piece` must be at least 1, or the loop would not advance.
  std::vector<std::size_t> cuts;
  for (std::size_t at = piece; at < size; at += piece) cuts.push_back(at);
  return cuts;
}

// The same records in the same order, every field equal (floats bit for bit), links both ways.
void expect_same_days(const stock *got, const stock *want) {
  EXPECT_EQ(got == nullptr, want == nullptr);
  const auto ours = records_of(got);
  const auto theirs = records_of(want);
  // After this the two vectors can share one index. The links are checked for `got` alone, because
  // `want` serves as the reference.
  ASSERT_EQ(ours.size(), theirs.size());
  expect_linked(got);
  for (std::size_t i = 0; i < ours.size(); ++i) {
    SCOPED_TRACE("record " + std::to_string(i));
    const stock &a = *ours[i];
    const stock &b = *theirs[i];
    expect_text(a.Date, b.Date, "Date");
    expect_text(a.Symbol, b.Symbol, "Symbol");
    expect_text(a.Name, b.Name, "Name");
    expect_text(a.Time, b.Time, "Time");
    EXPECT_EQ(bits_of(a.OpenPrice), bits_of(b.OpenPrice));
    EXPECT_EQ(bits_of(a.MaxPrice), bits_of(b.MaxPrice));
    EXPECT_EQ(bits_of(a.MinPrice), bits_of(b.MinPrice));
    EXPECT_EQ(bits_of(a.LastPrice), bits_of(b.LastPrice));
    EXPECT_EQ(bits_of(a.CurrentPrice), bits_of(b.CurrentPrice));
    EXPECT_EQ(bits_of(a.Variation), bits_of(b.Variation));
    EXPECT_EQ(bits_of(a.Pourcentage), bits_of(b.Pourcentage));
    EXPECT_EQ(a.Volume, b.Volume);
    // memcmp takes in the whole Exact part, with the signs of zeros and the bits of NaNs, and
    // would cover a member added later. It would compare padding bytes too, should the struct gain
    // some.
    EXPECT_EQ(std::memcmp(&a.Exact, &b.Exact, sizeof a.Exact), 0);
  }
}

struct PiecesRow {
  const char *label;
  std::string body;
  int days;  // records of the whole body's list; -1: the list is null
};

// Two tests share these bodies, so a row added here is tried in pieces of several sizes and, if
// short enough, at each split point.
std::vector<PiecesRow> pieces_rows() {
  const std::string header = kHeader;
  const std::string day1 = "31-Dec-20,50.00,51.00,49.00,49.65,20346633,49.65\n";
  const std::string day2 = "30-Dec-20,49.10,50.20,48.80,49.90,18765432,49.90\n";
  const std::string day3 = "29-Dec-20,48.00,49.50,47.75,49.00,1234,49.00\n";
  // These lines are far longer than the pieces: with 64 bytes at a time the 3000 nines alone
  // arrive in more than 40 pieces, so the start of the line has to be kept until its line feed
  // comes.
  const std::string long_header = "Date" + std::string(1000, ',') + "Close\n";
  const std::string long_tail = "1-Aug-00,44.75,45.50,44.25,45.25,1234567," + std::string(3000, '9') + "\n";
  const std::string long_general = std::string(2000, ',') + "2-Aug-00,1,2,3,4,5\n";
  // The counts follow the rules for whole bodies: an unfinished last line is left out, a short or
  // empty finished line gives -1. The last row has six day lines; the carriage return inside its
  // sixth line does not end that line.
  return {
      {"usual lines", header + day1 + day2 + day3, 3},
      {"crlf with an Adj. Close column",
       "Date,Open,High,Low,Close,Volume,Adj. Close\r\n"
       "1-Aug-00,44.75,45.50,44.25,45.25,1234567,45.25\r\n"
       "31-Jul-00,43.00,44.88,42.50,44.50,987654,44.50\r\n",
       2},
      {"header only", header, -1},
      {"header without line feed", "Date,Open,High,Low,Close,Volume", -1},
      {"empty", "", -1},
      {"line feed only", "\n", -1},
      {"short day line in the middle", header + day1 + "31-Dec-20,1\n" + day2, -1},
      {"empty line in the middle", header + day1 + "\n" + day2, -1},
      {"last line without line feed is ignored", header + day1 + day2.substr(0, day2.size() - 1), 1},
      {"short last line without line feed is ignored", header + day1 + "31-Dec-20,1", 1},
      {"long lines over many pieces", long_header + long_tail + day1 + long_general, 3},
      {"odd dates and numbers take the general path",
       header + " +5- Jun- 8,1e5,0x1p3,.5,5.,42\n" + "2003-09-19,N/A,inf,-1.25,+2.5, 7\n" +
           "19-SEP-2003,,50.00,,51.00,,49.00,,49.65,,99999999999\n" +
           "5-March-99,16777217,1.00000000001,123456.7, 7.5,12a\n" + "1-Aug-00,50.00,51.00,49.00,49.65\n" +
           "1-Aug-00,49.65\r,1,2,3,7\r\n",
       6},
  };
}

TEST(HistoryParser, PiecesGiveTheWholeBodysList) {
  std::mt19937 random(20261222);
  for (const PiecesRow &row : pieces_rows()) {
    SCOPED_TRACE(row.label);
    const List whole = parse_history(row.body);
    // The reference is checked against the row's count first; otherwise both ways of parsing could
    // be wrong alike and still agree. Since -1 is counted as 0 records here, the next check tells
    // null from a list.
    ASSERT_EQ(records_of(whole.get()).size(), static_cast<std::size_t>(std::max(row.days, 0)));
    ASSERT_EQ(whole == nullptr, row.days < 0);
    // Pieces of one byte put a cut at each possible place at once, while 64 bytes can hold a whole
    // line or the parts of two.
    for (const std::size_t piece : {1u, 2u, 3u, 7u, 64u}) {
      SCOPED_TRACE("pieces of " + std::to_string(piece));
      expect_same_days(parse_history_in_pieces(row.body, every(piece, row.body.size())).get(), whole.get());
    }
    SCOPED_TRACE("one piece");
    // Without cuts the body goes in as a single piece. An empty body makes no call to take at all,
    // so finish must cope with a parser that was given nothing.
    expect_same_days(parse_history_in_pieces(row.body, {}).get(), whole.get());
    // Pieces of mixed lengths, so that cuts fall on line feeds, carriage returns and commas alike.
    std::vector<std::size_t> mixed;
    // Each step is 1 to 9 bytes, so the cuts ascend, as feed_pieces requires, and the loop stops
    // before the end of the body.
    for (std::size_t at = 1 + random() % 9; at < row.body.size(); at += 1 + random() % 9) mixed.push_back(at);
    SCOPED_TRACE("mixed pieces");
    expect_same_days(parse_history_in_pieces(row.body, mixed).get(), whole.get());
  }
}

// Short bodies in two pieces, cut at every byte.
TEST(HistoryParser, EverySplitPointGivesTheWholeBodysList) {
  for (const PiecesRow &row : pieces_rows()) {
    // One parse per byte makes the work grow with the square of the length. The row with long
    // lines is over 6000 bytes and is left to the test above.
    if (row.body.size() > 600) continue;
    SCOPED_TRACE(row.label);
    const List whole = parse_history(row.body);
    // A cut at 0 or at the size would give the whole body in one piece, which has been tried
    // already. Bodies of fewer than two bytes have no inner cut and pass without a comparison.
    for (std::size_t cut = 1; cut < row.body.size(); ++cut) {
      SCOPED_TRACE("cut at " + std::to_string(cut));
      expect_same_days(parse_history_in_pieces(row.body, {cut}).get(), whole.get());
    }
  }
}

// Abandoned at any point, the parser gives null, ignores later pieces and releases the records and
// the cut line it held (the sanitizer build reports a leak).
TEST(HistoryParser, AbandonGivesNullAndReleasesEverything) {
  const std::string day = "31-Dec-20,50.00,51.00,49.00,49.65,20346633,49.65\n";
  std::string body = kHeader;
  for (int i = 0; i < 20; ++i) body += day;
  // Nine day lines lie between the header and this offset, so records already exist when the
  // parser is abandoned here or 20 bytes further on.
  const std::size_t tenth_day_start = std::strlen(kHeader) + 9 * day.size();
  const std::string long_body = body + "1-Aug-00,1,2,3,4,5," + std::string(5000, '7') + "\n" + day;
  struct Row {
    const char *label;
    // A reference, so the rows do not copy the bodies; both strings are declared before the table
    // and outlive it.
    const std::string &body;
    std::size_t at;  // bytes taken before abandon
  };
  const Row rows[] = {
      {"before any piece", body, 0},
      {"inside the header", body, 10},
      {"right after the header", body, std::strlen(kHeader)},
      {"inside a day line", body, tenth_day_start + 20},
      {"right after a day line", body, tenth_day_start},
      {"after the whole body", body, body.size()},
      {"inside a long cut line", long_body, body.size() + 3000},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.label);
    // The body parses well when left alone, so the null at the end can be put down to abandon.
    ASSERT_NE(parse_history(row.body), nullptr);
    tickora::detail::HistoryParser parser;
    feed_pieces(parser, row.body, 0, row.at, every(7, row.at));
    parser.abandon();
    // The rest is fed as one piece after abandon and holds complete day lines in most rows; if
    // they were still taken, finish would return a list. With `at` at the end of the body nothing
    // is fed.
    feed_pieces(parser, row.body, row.at, row.body.size(), {});
    EXPECT_EQ(List(parser.finish()), nullptr);
  }
}

// Two threads parse two different bodies at the same time; both lists are right.
TEST(Parsers, TwoThreadsParseAtOnce) {
  std::string history = kHeader, quotes;
  for (int i = 0; i < 2000; ++i) {
    history += "31-Dec-20,50.00,51.00,49.00,49.65,20346633,49.65\n";
    quotes += std::string(kIbmLine) + "\n";
  }
  // Each flag is written by one thread and read after the joins, so plain bools are enough without
  // atomics or a lock.
  bool history_ok = true, quotes_ok = true;
  auto parse_history_often = [&] {
    for (int round = 0; round < 20; ++round) {
      const List list = parse_history(history);
      const auto records = records_of(list.get());
      // The size is tested first, and && then keeps back() from being called on an empty vector
      // when a parse returned null.
      history_ok = history_ok && records.size() == 2000 && std::strcmp(records.back()->Date, "201231") == 0 &&
                   records.back()->LastPrice == 49.65f;
    }
  };
  auto parse_quotes_often = [&] {
    for (int round = 0; round < 20; ++round) {
      const List list = parse_quotes(quotes);
      const auto records = records_of(list.get());
      quotes_ok = quotes_ok && records.size() == 2000 && std::strcmp(records.back()->Name, kIbm.name) == 0 &&
                  records.back()->Volume == kIbm.volume;
    }
  };
  std::thread a(parse_history_often);
  std::thread b(parse_quotes_often);
  a.join();
  b.join();
  EXPECT_TRUE(history_ok);
  EXPECT_TRUE(quotes_ok);
}

// Each allocation of a parse, failed in turn, ends the process with the message naming a unit of
// the parse; which allocation comes from which unit is the parser's own business.
TEST(ParsersDeathTest, EveryAllocationFailureIsFatal) {
  // In this style the child process starts the test program anew and runs this test up to the
  // death statement, instead of going on from a fork of a process that has had other threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Row {
    const char *label;
    std::string body;
    bool history;
  };
  const std::string day = "31-Dec-20,50.00,51.00,49.00,49.65,20346633\n";
  const Row rows[] = {{"history", std::string(kHeader) + day + day, true},
                      {"quotes", std::string(kIbmLine) + "\n\"DEF\",N/A,N/A,N/A,N/A,N/A,N/A\n", false}};
  const std::string message = "Memory allocating error \\((lists|csv) line [0-9]+\\)";
  for (const auto &row : rows) {
    SCOPED_TRACE(row.label);
    auto parse = [&row] { return row.history ? parse_history(row.body) : parse_quotes(row.body); };
    // The counter may already have moved through earlier parses, so the number for this parse is a
    // difference of two readings. The good run also shows that the body is accepted when no
    // allocation fails.
    const std::uint64_t before = tickora::detail::allocation_count();
    ASSERT_NE(parse(), nullptr);
    const std::uint64_t allocations = tickora::detail::allocation_count() - before;
    // With a count of zero the loop below would not run and the test would pass without having
    // tried anything.
    ASSERT_GT(allocations, 0u);
    for (std::uint64_t n = 1; n <= allocations; ++n) {
      SCOPED_TRACE("allocation " + std::to_string(n));
      // The statement runs in a child process, so the failure set there does not reach the parent
      // and each round starts afresh. The child must exit with status 1; a crash or another status
      // fails the test.
      EXPECT_EXIT(
          {
            tickora::detail::fail_allocation_at(n);
            (void)parse();
          },
          testing::ExitedWithCode(1), message);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The date reader against the C library

bool has_long_digit_run(const std::string &field) {
  // INT_MAX is 2147483647, ten digits long, so a run of nine digits fits an int. Ten is a cautious
  // limit: 1234567890 would fit as well and is left out all the same.
  std::size_t run = 0;
  for (char c : field) {
    run = std::isdigit(static_cast<unsigned char>(c)) ? run + 1 : 0;
    if (run >= 10) return true;
  }
  return false;
}

TEST(ScanDayMonthYear, AgreesWithSscanf) {
  std::mt19937 rng(11);
  // Gives an index from 0 to n - 1, so `n` must be at least 1.
  auto pick = [&rng](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  // Builds a random text of 0 to `max_length` characters. With a maximum of 1 the part is left out
  // about half the time, which is how missing hyphens and blanks come about.
  auto part = [&](const char *alphabet, std::size_t max_length) {
    std::string text;
    for (std::size_t n = pick(max_length + 1); n > 0; --n) text += alphabet[pick(std::strlen(alphabet))];
    return text;
  };
  std::vector<std::string> fields = {"",          " ",        "5-Mar-99",  "1-Ma-99",    "5-March-99",
                                     "-5-Feb--7", "5 -Mar-9", "5- Mar -9", "5-\tMar-+9", "5--Mar-9",
                                     "5-M-",      "x",        "12"};
  for (int i = 0; i < 100000; ++i) {
    const char *const kNumber = "0123456789+- ";
    const char *const kMonth = "JanFebDecaug-0 \t";
    // The alphabets overlap on purpose for this format: signs and blanks occur among the digits,
    // and hyphens, zeros and blanks among the month letters. When the hyphens drop out, digits
    // from several parts can join into a run too long for sscanf, and the filter below removes it.
    fields.push_back(part(" ", 1) + part(kNumber, 6) + part("-", 1) + part(kMonth, 5) + part("-", 1) +
                     part(kNumber, 6) + part("x,", 1));
  }
  for (const auto &field : fields) {
    if (has_long_digit_run(field)) continue;  // sscanf's %d overflows there
    SCOPED_TRACE("field \"" + field + "\"");
    int day = 0, year = 0;
    // Room for the three characters of %3s and the NUL. Day, month and year start out as zero or
    // empty because sscanf leaves a variable untouched when its conversion is not reached.
    char month[4] = {};
    const int read = std::sscanf(field.c_str(), "%d-%3s-%d", &day, month, &year);
    const DayMonthYear ours = scan_day_month_year(field);
    // sscanf returns EOF, a negative number, for an empty or blank field, whereas our reader
    // reports 0 parts. Otherwise the counts must agree, from 0 to 3.
    EXPECT_EQ(ours.read, read < 0 ? 0 : read);
    // The reader already drops the sign and keeps two digits, so the value of sscanf is reduced
    // likewise: -123 becomes 23.
    EXPECT_EQ(ours.day, std::abs(day) % 100);
    // The month is compared as raw text, before any lookup of names: for 1-Ma-99 both must give Ma
    // with the hyphen.
    EXPECT_STREQ(ours.month, month);
    EXPECT_EQ(ours.year, std::abs(year) % 100);
  }
}

}  // namespace
