// The chart page of one symbol: the shell that chart.js fills from the API, with what reads
// without JavaScript: the last close and its change, the last day's readout, download links and
// the last days as a table.
#include "pages.h"

#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <string_view>

#include "format.h"
#include "page_frame.h"
#include "paths.h"
#include "price_row.h"
#include "query.h"

namespace tickora::service {
namespace {

// The heading in append_day_table spells out the same number, so change both together.
constexpr std::size_t kTableDays = 30;

// Stops inside the href; chart_page appends the licence file's address and then kChartFooterEnd,
// which closes the attribute and the link.
constexpr std::string_view kChartFooter =
    "<footer>Charts drawn with <a href=\"https://www.tradingview.com/\" rel=\"noreferrer\">TradingView</a> "
    "Lightweight Charts&trade;, Copyright TradingView, Inc., under the "
    "<a href=\"";
constexpr std::string_view kChartFooterEnd = "\">Apache License 2.0</a>.</footer>\n";

// 1234567 as "1,234,567".
void append_grouped(std::string &out, std::int64_t value) {
  std::string digits;
  append_integer(digits, value);
  // A minus sign is copied first and kept out of the grouping, so -123456 becomes -123,456 and not
  // -,123,456.
  const std::size_t sign = digits.starts_with('-') ? 1 : 0;
  out.append(digits, 0, sign);
  for (std::size_t i = sign; i < digits.size(); ++i) {
    // A comma goes before a digit when the digits left, itself included, are a multiple of three.
    // For 1234567 that is at i = 1 (six left) and i = 4 (three left); the test against sign stops
    // a leading comma for 123456.
    if (i > sign && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
}

// One row of the chart page's day table; chart.js writes the same cells.
void append_day_row(std::string &out, const PriceRow &row) {
  out += "<tr><td>";
  append_iso_date(out, row.date);
  // The order must match the column heads in append_day_table, with volume last. Cells have no end
  // tag, as HTML closes them at the next cell or at the row's end.
  for (const std::int64_t units :
       {row.open_units, row.high_units, row.low_units, row.close_units, row.adj_close_units}) {
    out += "<td class=\"n\">";
    append_price(out, units);
  }
  out += "<td class=\"n\">";
  append_grouped(out, row.volume);
  out += "</tr>\n";
}

// The readout of the crosshair, showing `row` (the last day until the pointer moves).
void append_readout(std::string &out, const PriceRow *row) {
  // kLabels and kFields run in parallel, and the branches below depend on the positions: 0 is the
  // date, 1 to 4 are prices, 5 is the volume. A new field means changing all of these.
  constexpr std::array<std::string_view, 6> kLabels = {"Date", "Open", "High", "Low", "Close", "Volume"};
  constexpr std::array<std::string_view, 6> kFields = {"date", "open", "high", "low", "close", "volume"};
  out += "<dl id=\"readout\" class=\"readout\">";
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    out += "<div><dt>";
    out += kLabels[i];
    out += "</dt><dd data-field=\"";
    out += kFields[i];
    out += "\">";
    // A null row means the series has no days; every field is still written, with a dash, so the
    // data-field elements exist either way.
    if (row == nullptr) {
      out += "&ndash;";
    } else if (i == 0) {
      append_iso_date(out, row->date);
    } else if (i == 5) {
      append_grouped(out, row->volume);
    } else {
      const std::array<std::int64_t, 4> prices = {row->open_units, row->high_units, row->low_units,
                                                  row->close_units};
      // Fields 1 to 4 map to prices 0 to 3, so close, at i = 4, reads prices[3].
      append_price(out, prices[i - 1]);
    }
    out += "</dd></div>";
  }
  out += "</dl>\n";
}

// Writes up to kTableDays of the most recent days as table rows. An empty series gives the heading
// and an empty body.
void append_day_table(std::string &out, const Series &series) {
  const std::span<const Day> newest_first(series.days);
  out +=
      "<h2>Last 30 days</h2>\n<table id=\"days\" class=\"days\">\n<thead><tr><th>Date<th class=\"n\">Open"
      "<th class=\"n\">High<th class=\"n\">Low<th class=\"n\">Close<th class=\"n\">Adj close"
      "<th class=\"n\">Volume</tr></thead>\n<tbody>\n";
  // series.days holds the newest day first, so the front of the span is the most recent part. The
  // min keeps first() within a shorter series: 12 days give 12 rows.
  const std::span<const Day> shown = newest_first.first(std::min(kTableDays, newest_first.size()));
  // Walks the selection backwards, so rows run from the oldest of the shown days down to the
  // newest.
  for (auto day = shown.rbegin(); day != shown.rend(); ++day) append_day_row(out, price_row(series, *day));
  out += "</tbody>\n</table>\n";
}

// The last close and its change under the chart page's title: sign and arrow as well as colour.
void append_last_close(std::string &out, const Series &series) {
  // Must come before days.front() below, which is undefined on an empty vector.
  if (series.days.empty()) {
    out += "<p class=\"quote\">No days yet.</p>\n";
    return;
  }
  const PriceRow last = price_row(series, series.days.front());
  out += "<p class=\"quote\"><span class=\"last\">";
  append_price(out, last.close_units);
  out += "</span> ";
  // The change is optional; without one the close and its date are still written.
  if (const auto change = last_change(series)) {
    const std::string_view colour = change_class(change->units);
    out += "<span class=\"change ";
    out += colour;
    out += "\"><span aria-hidden=\"true\">";
    // Up triangle for a rise, down triangle for a fall, flat bar for exactly zero. It is hidden
    // from screen readers, which get the sign from the text that append_change writes.
    out += change->units > 0 ? "&#9650;" : change->units < 0 ? "&#9660;" : "&#9644;";
    out += "</span> ";
    append_change(out, *change);
    out += "</span> ";
  }
  out += "<span class=\"asof\">close of <time datetime=\"";
  append_iso_date(out, last.date);
  out += "\">";
  append_iso_date(out, last.date);
  out += "</time></span></p>\n";
}

// "BOBJ 45.25 +0.75 (+1.69%)": the symbol and its last close, for the title and the summary.
std::string symbol_and_close(const Series &series) {
  std::string out = series.symbol;
  // Without days the title is the bare symbol, with no trailing space.
  if (series.days.empty()) return out;
  out += ' ';
  append_price(out, price_row(series, series.days.front()).close_units);
  if (const auto change = last_change(series)) {
    out += ' ';
    append_change(out, *change);
  }
  return out;
}

// "Last close 45.25 on 2001-12-31, +0.75 (+1.69%)".
std::string last_close_summary(const Series &series) {
  // Returns a full phrase instead of an empty string, so the page head still gets a summary for a
  // symbol without days.
  if (series.days.empty()) return "No days yet";
  const PriceRow last = price_row(series, series.days.front());
  std::string out = "Last close ";
  append_price(out, last.close_units);
  out += " on ";
  append_iso_date(out, last.date);
  if (const auto change = last_change(series)) {
    out += ", ";
    append_change(out, *change);
  }
  return out;
}

// The controls above the chart; chart.js gives them their work (hidden without JavaScript).
constexpr std::string_view kChartToolbar =
    "<div class=\"toolbar needs-js\">\n<div class=\"ranges\" role=\"group\" aria-label=\"Range\">"
    "<button type=\"button\" data-range=\"5D\" aria-pressed=\"false\">5D</button>"
    "<button type=\"button\" data-range=\"1M\" aria-pressed=\"false\">1M</button>"
    "<button type=\"button\" data-range=\"6M\" aria-pressed=\"false\">6M</button>"
    "<button type=\"button\" data-range=\"YTD\" aria-pressed=\"false\">YTD</button>"
    "<button type=\"button\" data-range=\"1Y\" aria-pressed=\"false\">1Y</button>"
    "<button type=\"button\" data-range=\"5Y\" aria-pressed=\"false\">5Y</button>"
    "<button type=\"button\" data-range=\"All\" aria-pressed=\"true\">All</button></div>\n"
    "<button type=\"button\" id=\"chart-type\" data-type=\"candles\">Show line</button>\n"
    "<div class=\"studies\" role=\"group\" aria-label=\"Studies\">"
    "<button type=\"button\" data-study=\"sma50\" aria-pressed=\"false\">SMA 50</button>"
    "<button type=\"button\" data-study=\"sma200\" aria-pressed=\"false\">SMA 200</button>"
    "<button type=\"button\" data-scale=\"log\" aria-pressed=\"false\">Log</button>"
    "<button type=\"button\" data-scale=\"percent\" aria-pressed=\"false\">Percent</button></div>\n"
    "<form id=\"compare-form\" class=\"compare\"><label for=\"compare\">Compare</label> "
    "<input id=\"compare\" type=\"search\" list=\"search-list\" placeholder=\"Symbol\" autocomplete=\"off\" "
    "spellcheck=\"false\"> <button type=\"submit\">Add</button></form>\n"
    "<ul id=\"compared\" class=\"compared\" aria-label=\"Compared symbols\"></ul>\n</div>\n";

// The chart itself: reachable and driven from the keyboard, with a live region for what the
// keys show.
void append_chart(std::string &out, const Series &series) {
  // The starting state here has to agree with kChartToolbar, where All is pressed and the type is
  // candles. The aria-describedby value names the chart-keys paragraph below, so the two ids
  // change together.
  out += "<div id=\"chart\" class=\"chart needs-js\" tabindex=\"0\" role=\"application\" aria-label=\"";
  append_html(out, series.symbol);
  out +=
      " chart, range All\" aria-describedby=\"chart-keys\" data-bars=\"0\" data-type=\"candles\" "
      "data-scale=\"normal\"></div>\n"
      "<p id=\"chart-keys\" class=\"vh\">Left and right arrow keys move one day, plus and minus zoom, "
      "Home and End go to the first and the last day.</p>\n"
      "<p id=\"announce\" class=\"vh\" aria-live=\"polite\"></p>\n";
}

// Links to the API's CSV and JSON forms of the days shown; chart.js keeps them on the range in view.
void append_downloads(std::string &out, const Series &series, std::string_view history) {
  out += "<p class=\"downloads\">";
  for (const std::string_view format : {"csv", "json"}) {
    // The JSON link starts with a space to separate it from the CSV link before it.
    out += format == "csv" ? "<a id=\"download-csv\" href=\"" : " <a id=\"download-json\" href=\"";
    out += history;
    out += "?";
    // Without days there is no range to name, and the query is just format=csv or format=json.
    if (!series.days.empty()) {
      out += "from=";
      // The oldest day is at the back and the newest at the front, so from takes back() and to
      // takes front(). Days from 1999-01-04 to 2001-12-31 give from=1999-01-04 and to=2001-12-31.
      append_iso_date(out, series.days.back().date());
      // The ampersand is written as an entity because the address stands inside an HTML attribute;
      // the browser turns it back before requesting.
      out += "&amp;to=";
      append_iso_date(out, series.days.front().date());
      out += "&amp;";
    }
    out += "format=";
    out += format;
    out += "\" download>Download ";
    out += format == "csv" ? "CSV" : "JSON";
    out += "</a>";
  }
  out += "</p>\n";
}

// The 404 answer for both failures in chart_page: a path that does not decode, and a symbol the
// market does not have.
Answer not_found_page(std::string_view symbol) {
  std::string out = page_head("Unknown symbol - tickora", "Unknown symbol", {});
  out += "<main class=\"missing\">\n<h1>Unknown symbol</h1>\n<p>There is no symbol <strong>";
  // The symbol comes from the request, so it goes through append_html and is not appended as it
  // stands.
  append_html(out, symbol);
  out += "</strong> in this market.</p>\n<p><a href=\"";
  out += paths::kMarketPage;
  out += "\">Back to the market</a></p>\n</main>\n";
  out += kPageEnd;
  return html_answer(404, std::move(out));
}

}  // namespace

// Decodes the symbol from the path, finds its listing and writes the page from top to bottom into
// one string. The helpers append to that string, so the order of the calls is the order on the
// page.
Answer chart_page(std::string_view raw_symbol, const Market &market) {
  const auto symbol = percent_decode(raw_symbol);
  // Decoding failed, so there is no decoded symbol to show and the page names the raw text.
  if (!symbol) return not_found_page(raw_symbol);
  const Listing *listing = market.find(*symbol);
  if (listing == nullptr) return not_found_page(*symbol);
  const Series &series = *listing->series;

  // Built from the series' own symbol and not the requested one. The lookup can ignore case, so a
  // request for xy may be answered by Xy, and the links should carry the stored spelling. This
  // address serves the page head, data-history and the download links.
  const std::string history = std::string(paths::kApiHistory) + path_segment(series.symbol);
  const std::string summary = last_close_summary(series);
  std::string out = page_head(symbol_and_close(series) + " - " + listing->name + " - tickora",
                              series.symbol + " " + listing->name,
                              {summary, {"chart.js", "lightweight-charts.js"}, history, {}});
  // The page's script finds the history address and the symbol in these data attributes.
  out += "<main id=\"chart-page\" data-history=\"";
  out += history;
  out += "\" data-symbol=\"";
  append_html(out, series.symbol);
  out += "\">\n<h1><span class=\"symbol\">";
  append_html(out, series.symbol);
  out += "</span> <span class=\"name\">";
  append_html(out, listing->name);
  out += "</span></h1>\n";
  append_last_close(out, series);
  out += kChartToolbar;
  // With no days the empty row is only a placeholder: the next line passes nullptr, so it is never
  // shown as zeros.
  const PriceRow last = series.days.empty() ? PriceRow{} : price_row(series, series.days.front());
  append_readout(out, series.days.empty() ? nullptr : &last);
  append_chart(out, series);
  out += "<p id=\"status\" class=\"status\">";
  // Counts every day in the series, not only those in the table; zero reads as "0 days".
  append_integer(out, static_cast<std::int64_t>(series.days.size()));
  out += series.days.size() == 1 ? " day" : " days";
  out += "; the chart needs JavaScript.</p>\n";
  append_downloads(out, series, history);
  append_day_table(out, series);
  out += "</main>\n";
  // The footer is put together from four pieces so that the licence link follows paths::kAssets.
  out += kChartFooter;
  out += paths::kAssets;
  out += "lightweight-charts-LICENSE.txt";
  out += kChartFooterEnd;
  out += kPageEnd;
  return html_answer(200, std::move(out));
}

}  // namespace tickora::service
