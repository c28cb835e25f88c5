// HTML of the market and chart pages. Every text of the data folder (symbols, names) goes through
// the HTML escaper; numbers and dates are the server's own. Pages carry no inline script or style:
// the scripts and the style sheet are assets, so that the pages work under
// "Content-Security-Policy: default-src 'self'".
#include "pages.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <span>
#include <string_view>
#include <vector>

#include "assets.h"
#include "format.h"
#include "paths.h"
#include "price_row.h"
#include "query.h"

namespace tickora::service {
namespace {

constexpr std::string_view kHtml = "text/html; charset=utf-8";
constexpr std::size_t kTableDays = 30;
// A market row is about 140 bytes with a long name; reserving it per symbol saves regrowth. The
// rows are kept lean (numbers aligned by the style sheet, bare class values) for large markets.
constexpr std::size_t kMarketRowBytes = 150;

Answer html_answer(unsigned status, std::string body) {
  Answer answer;
  answer.status = status;
  answer.content_type = std::string(kHtml);
  answer.body = std::move(body);
  return answer;
}

// What a page's head says besides its title: a one-line summary (description and Open Graph),
// the asset names of its deferred scripts, and a path its script fetches, asked for while the page
// still loads (none when empty).
struct HeadParts {
  std::string_view description;
  std::initializer_list<std::string_view> scripts;
  std::string_view data;
};

// The header of every page: the link home, the search box (site.js fills its suggestions) and
// the theme switch (hidden without JavaScript, which it needs).
constexpr std::string_view kSiteHeader =
    "<header class=\"site\">\n<a class=\"home\" href=\"/\">tickora</a>\n"
    "<form class=\"search\" role=\"search\" action=\"/\" method=\"get\">"
    "<label for=\"search\" class=\"vh\">Search a symbol or name</label>"
    "<input id=\"search\" name=\"q\" type=\"search\" list=\"search-list\" "
    "placeholder=\"Symbol or name\" autocomplete=\"off\" spellcheck=\"false\">"
    "<datalist id=\"search-list\"></datalist></form>\n"
    "<button type=\"button\" id=\"theme\" class=\"needs-js\" aria-pressed=\"false\">Dark mode</button>\n"
    "</header>\n";

// The head of every page up to and including <body>, then the site's header. site.js runs first
// (not deferred) so that the chosen theme is in place before anything is drawn.
std::string page_head(std::string_view title, std::string_view og_title, const HeadParts &parts) {
  std::string out =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<meta name=\"color-scheme\" content=\"light dark\">\n<title>";
  append_html(out, title);
  out +=
      "</title>\n<meta property=\"og:type\" content=\"website\">\n"
      "<meta property=\"og:site_name\" content=\"tickora\">\n<meta property=\"og:title\" content=\"";
  append_html(out, og_title);
  out += "\">\n";
  if (!parts.description.empty()) {
    for (const std::string_view field : {"name=\"description\"", "property=\"og:description\""}) {
      out += "<meta ";
      out += field;
      out += " content=\"";
      append_html(out, parts.description);
      out += "\">\n";
    }
  }
  out += "<link rel=\"icon\" href=\"/favicon.ico\" sizes=\"32x32\">\n<link rel=\"icon\" href=\"";
  out += asset_url(std::string(paths::kAssets) + "icon.svg");
  out += "\" type=\"image/svg+xml\">\n<link rel=\"stylesheet\" href=\"";
  out += asset_url(std::string(paths::kAssets) + "style.css");
  out += "\">\n<script src=\"";
  out += asset_url(std::string(paths::kAssets) + "site.js");
  out += "\"></script>\n";
  if (!parts.data.empty()) {
    out += "<link rel=\"preload\" href=\"";
    out += parts.data;
    out += "\" as=\"fetch\" crossorigin=\"anonymous\">\n";
  }
  for (const std::string_view script : parts.scripts) {
    out += "<script src=\"";
    out += asset_url(std::string(paths::kAssets) + std::string(script));
    out += "\" defer></script>\n";
  }
  out += "</head>\n<body>\n";
  out += kSiteHeader;
  return out;
}

constexpr std::string_view kChartFooter =
    "<footer>Charts drawn with <a href=\"https://www.tradingview.com/\" rel=\"noreferrer\">TradingView</a> "
    "Lightweight Charts&trade;, Copyright TradingView, Inc., under the "
    "<a href=\"/assets/lightweight-charts-LICENSE.txt\">Apache License 2.0</a>.</footer>\n";

constexpr std::string_view kPageEnd = "</body>\n</html>\n";

// "up", "down" or "flat": the colour class of a change.
std::string_view direction(std::int64_t value) {
  if (value > 0) return "up";
  if (value < 0) return "down";
  return "flat";
}

void append_signed_cents(std::string &out, std::int64_t cents) {
  if (cents > 0) out += '+';
  append_cents(out, cents);
}

// "+0.75", "-0.0024": a change in price, exactly.
void append_signed_price(std::string &out, std::int64_t units) {
  if (units > 0) out += '+';
  append_price(out, units);
}

// "+0.75 (+1.69%)": the change in price and in percent, as the pages show it.
void append_change(std::string &out, const Change &change) {
  append_signed_price(out, change.units);
  if (!change.hundredths_of_percent) return;
  out += " (";
  append_signed_cents(out, *change.hundredths_of_percent);
  out += "%)";
}

// 1234567 as "1,234,567".
void append_grouped(std::string &out, std::int64_t value) {
  std::string digits;
  append_integer(digits, value);
  const std::size_t sign = digits.starts_with('-') ? 1 : 0;
  out.append(digits, 0, sign);
  for (std::size_t i = sign; i < digits.size(); ++i) {
    if (i > sign && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
}

void append_market_row(std::string &out, const Listing &listing) {
  const Series &series = *listing.series;
  const std::string link = path_segment(series.symbol);
  out += "<tr><td><a href=\"";
  out += paths::kChartPage;
  out += link;
  out += "\">";
  append_html(out, series.symbol);
  out += "</a><td>";
  append_html(out, listing.name);
  if (series.days.empty()) {
    out += "<td>&ndash;<td>&ndash;<td>&ndash;<td>&ndash;</tr>\n";
    return;
  }
  const PriceRow last = price_row(series, series.days.front());
  out += "<td>";
  append_iso_date(out, last.date);
  out += "<td>";
  append_price(out, last.close_units);
  const auto change = last_change(series);
  if (!change) {
    out += "<td>&ndash;<td>&ndash;</tr>\n";
    return;
  }
  const std::string_view colour = direction(change->units);
  out += "<td class=";
  out += colour;
  out += '>';
  append_signed_price(out, change->units);
  out += "<td class=";
  out += colour;
  out += '>';
  if (change->hundredths_of_percent) {
    append_signed_cents(out, *change->hundredths_of_percent);
    out += '%';
  } else {
    out += "&ndash;";
  }
  out += "</tr>\n";
}

// One row of the chart page's day table; chart.js writes the same cells.
void append_day_row(std::string &out, const PriceRow &row) {
  out += "<tr><td>";
  append_iso_date(out, row.date);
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
  constexpr std::array<std::string_view, 6> kLabels = {"Date", "Open", "High", "Low", "Close", "Volume"};
  constexpr std::array<std::string_view, 6> kFields = {"date", "open", "high", "low", "close", "volume"};
  out += "<dl id=\"readout\" class=\"readout\">";
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    out += "<div><dt>";
    out += kLabels[i];
    out += "</dt><dd data-field=\"";
    out += kFields[i];
    out += "\">";
    if (row == nullptr) {
      out += "&ndash;";
    } else if (i == 0) {
      append_iso_date(out, row->date);
    } else if (i == 5) {
      append_grouped(out, row->volume);
    } else {
      const std::array<std::int64_t, 4> prices = {row->open_units, row->high_units, row->low_units,
                                                  row->close_units};
      append_price(out, prices[i - 1]);
    }
    out += "</dd></div>";
  }
  out += "</dl>\n";
}

void append_day_table(std::string &out, const Series &series) {
  const std::span<const Day> newest_first(series.days);
  out +=
      "<h2>Last 30 days</h2>\n<table id=\"days\" class=\"days\">\n<thead><tr><th>Date<th class=\"n\">Open"
      "<th class=\"n\">High<th class=\"n\">Low<th class=\"n\">Close<th class=\"n\">Adj close"
      "<th class=\"n\">Volume</tr></thead>\n<tbody>\n";
  const std::span<const Day> shown = newest_first.first(std::min(kTableDays, newest_first.size()));
  for (auto day = shown.rbegin(); day != shown.rend(); ++day) append_day_row(out, price_row(series, *day));
  out += "</tbody>\n</table>\n";
}

// The files not served, by name: each refused file counts once, whatever it has to say.
std::size_t files_not_served(const Market &market) {
  std::vector<std::string_view> files;
  for (const FileProblem &problem : market.problems()) {
    if (problem.kind != FileProblem::Kind::kRefused) continue;
    if (std::find(files.begin(), files.end(), problem.path) == files.end()) files.push_back(problem.path);
  }
  return files.size();
}

void append_not_served_count(std::string &out, std::size_t files) {
  append_integer(out, static_cast<std::int64_t>(files));
  out += files == 1 ? " file not served" : " files not served";
}

// The link under the page's heading to the panel below the table; nothing when there is no problem to show.
void append_problems_link(std::string &out, const Market &market) {
  if (market.problems().empty()) return;
  out += "<p class=\"problems-link\"><a href=\"#problems\">";
  append_not_served_count(out, files_not_served(market));
  out += "</a></p>\n";
}

// The files refused and the notes on served ones, as /api/v1/problems lists them; nothing when
// there is none.
void append_problems_panel(std::string &out, const Market &market) {
  if (market.problems().empty()) return;
  out +=
      "<section id=\"problems\" class=\"problems\" aria-labelledby=\"problems-title\">\n<h2 "
      "id=\"problems-title\">";
  append_not_served_count(out, files_not_served(market));
  out += "</h2>\n<ul>\n";
  for (const FileProblem &problem : market.problems()) {
    const std::string_view path = problem.path;
    const std::size_t slash = path.rfind('/');
    out += problem.kind == FileProblem::Kind::kRefused
               ? "<li class=\"refused\"><span class=\"kind\">refused</span> "
               : "<li class=\"note\"><span class=\"kind\">note</span> ";
    out += "<span class=\"file\">";
    append_html(out, slash == std::string_view::npos ? path : path.substr(slash + 1));
    out += "</span>";
    if (problem.line > 0) {
      out += " line ";
      append_integer(out, static_cast<std::int64_t>(problem.line));
    }
    if (!problem.column_name.empty()) {
      out += ", column ";
      append_html(out, problem.column_name);
    }
    out += ": ";
    append_html(out, problem.message);
    out += "</li>\n";
  }
  out += "</ul>\n</section>\n";
}

// The market table's head: each column a sort button, the table sorted by symbol as sent.
constexpr std::string_view kMarketHead =
    "<table id=\"market\" class=\"market\">\n<caption class=\"vh\">Every symbol with its last close and "
    "change; the column buttons sort the table</caption>\n<thead><tr>"
    "<th aria-sort=\"ascending\"><button type=\"button\" data-sort=\"symbol\">Symbol</button>"
    "<th><button type=\"button\" data-sort=\"name\">Name</button>"
    "<th><button type=\"button\" data-sort=\"date\">Last date</button>"
    "<th><button type=\"button\" data-sort=\"close\">Last close</button>"
    "<th><button type=\"button\" data-sort=\"change\">Change</button>"
    "<th><button type=\"button\" data-sort=\"percent\">Change %</button></tr></thead>\n<tbody>\n";

// The last close and its change under the chart page's title: sign and arrow as well as colour.
void append_quote(std::string &out, const Series &series) {
  if (series.days.empty()) {
    out += "<p class=\"quote\">No days yet.</p>\n";
    return;
  }
  const PriceRow last = price_row(series, series.days.front());
  out += "<p class=\"quote\"><span class=\"last\">";
  append_price(out, last.close_units);
  out += "</span> ";
  if (const auto change = last_change(series)) {
    const std::string_view colour = direction(change->units);
    out += "<span class=\"change ";
    out += colour;
    out += "\"><span aria-hidden=\"true\">";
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
std::string quote_line(const Series &series) {
  std::string out = series.symbol;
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
std::string quote_summary(const Series &series) {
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
    out += format == "csv" ? "<a id=\"download-csv\" href=\"" : " <a id=\"download-json\" href=\"";
    out += history;
    out += "?";
    if (!series.days.empty()) {
      out += "from=";
      append_iso_date(out, series.days.back().date());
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

Answer not_found_page(std::string_view symbol) {
  std::string out = page_head("Unknown symbol - tickora", "Unknown symbol", {});
  out += "<main class=\"missing\">\n<h1>Unknown symbol</h1>\n<p>There is no symbol <strong>";
  append_html(out, symbol);
  out += "</strong> in this market.</p>\n<p><a href=\"/\">Back to the market</a></p>\n</main>\n";
  out += kPageEnd;
  return html_answer(404, std::move(out));
}

// When this process started serving its assets; the last possible change of any of them.
const std::chrono::system_clock::time_point kAssetsSince = std::chrono::system_clock::now();

std::string_view content_type_of(std::string_view path) {
  if (path.ends_with(".js")) return "text/javascript; charset=utf-8";
  if (path.ends_with(".css")) return "text/css; charset=utf-8";
  if (path.ends_with(".svg")) return "image/svg+xml";
  if (path.ends_with(".ico")) return "image/x-icon";
  return kTextType;
}

}  // namespace

std::string path_segment(std::string_view symbol) {
  constexpr std::string_view kHex = "0123456789ABCDEF";
  std::string out;
  for (const char c : symbol) {
    const auto u = static_cast<unsigned char>(c);
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~';
    if (plain) {
      out += c;
    } else {
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 0xF];
    }
  }
  return out;
}

Answer market_page(const Market &market) {
  std::string out =
      page_head("Market - tickora", "Market", {"Every symbol with its last close", {"market.js"}, {}});
  out.reserve(out.size() + 2048 + market.size() * kMarketRowBytes);
  out += "<main>\n<h1>Market</h1>\n<p class=\"count\">";
  append_integer(out, static_cast<std::int64_t>(market.size()));
  out += market.size() == 1 ? " symbol" : " symbols";
  out += "</p>\n";
  append_problems_link(out, market);
  out +=
      "<p class=\"filter\"><label for=\"filter\">Filter</label> "
      "<input id=\"filter\" type=\"search\" placeholder=\"symbol or name\" autocomplete=\"off\" "
      "spellcheck=\"false\"> <output id=\"shown\" for=\"filter\"></output></p>\n";
  out += kMarketHead;
  for (const auto &[symbol, listing] : market.listings()) append_market_row(out, listing);
  out += "</tbody>\n</table>\n";
  append_problems_panel(out, market);
  out += "</main>\n";
  out += kPageEnd;
  return html_answer(200, std::move(out));
}

Answer chart_page(std::string_view raw_symbol, const Market &market) {
  const auto symbol = percent_decode(raw_symbol);
  if (!symbol) return not_found_page(raw_symbol);
  const Listing *listing = market.find(*symbol);
  if (listing == nullptr) return not_found_page(*symbol);
  const Series &series = *listing->series;

  const std::string history = std::string(paths::kApiHistory) + path_segment(series.symbol);
  const std::string summary = quote_summary(series);
  std::string out = page_head(quote_line(series) + " - " + listing->name + " - tickora",
                              series.symbol + " " + listing->name,
                              {summary, {"chart.js", "lightweight-charts.js"}, history});
  out += "<main id=\"chart-page\" data-history=\"";
  out += history;
  out += "\" data-symbol=\"";
  append_html(out, series.symbol);
  out += "\">\n<h1><span class=\"symbol\">";
  append_html(out, series.symbol);
  out += "</span> <span class=\"name\">";
  append_html(out, listing->name);
  out += "</span></h1>\n";
  append_quote(out, series);
  out += kChartToolbar;
  const PriceRow last = series.days.empty() ? PriceRow{} : price_row(series, series.days.front());
  append_readout(out, series.days.empty() ? nullptr : &last);
  append_chart(out, series);
  out += "<p id=\"status\" class=\"status\">";
  append_integer(out, static_cast<std::int64_t>(series.days.size()));
  out += series.days.size() == 1 ? " day" : " days";
  out += "; the chart needs JavaScript.</p>\n";
  append_downloads(out, series, history);
  append_day_table(out, series);
  out += "</main>\n";
  out += kChartFooter;
  out += kPageEnd;
  return html_answer(200, std::move(out));
}

std::string_view asset_url(std::string_view path) {
  for (const Asset &file : embedded_assets()) {
    if (file.path == path) return file.hashed_path;
  }
  return path;
}

Answer asset(std::string_view path) {
  for (const Asset &file : embedded_assets()) {
    const bool hashed = file.hashed_path == path;
    if (file.path != path && !hashed) continue;
    Answer answer;
    answer.content_type = std::string(content_type_of(file.path));
    answer.body = std::string(file.body);
    answer.etag = "\"" + std::string(file.digest) + "\"";
    if (hashed) {
      // The name changes with the bytes: any cache may keep it for as long as there is.
      answer.fields.emplace_back("Cache-Control", "public, max-age=31536000, immutable");
      return answer;
    }
    // The plain name's bytes change with the program: a browser keeps its copy (and its compiled
    // scripts) and asks each time whether it is still current.
    answer.fields.emplace_back("Cache-Control", "no-cache");
    answer.last_modified = kAssetsSince;
    return answer;
  }
  return text_answer(404, "not found: no such asset");
}

}  // namespace tickora::service
