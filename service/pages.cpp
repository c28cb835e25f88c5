// HTML of the market and chart pages. Every text of the data folder (symbols, names) goes through
// the HTML escaper; numbers and dates are the server's own. Pages carry no inline script or style:
// the scripts and the style sheet are assets, so that the pages work under
// "Content-Security-Policy: default-src 'self'".
#include "pages.h"

#include <array>
#include <chrono>
#include <span>

#include "assets.h"
#include "web_format.h"

namespace tickora::service {
namespace {

constexpr std::string_view kHtml = "text/html; charset=utf-8";
constexpr std::size_t kTableDays = 20;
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

// The head of every page up to and including <body>; `scripts` are asset names loaded deferred,
// `data` (when not empty) a path the page's script fetches, asked for while the page still loads.
std::string page_head(std::string_view title, std::initializer_list<std::string_view> scripts,
                      std::string_view data = {}) {
  std::string out =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>";
  append_html(out, title);
  out += "</title>\n<link rel=\"icon\" href=\"";
  out += asset_url("/assets/icon.svg");
  out += "\" type=\"image/svg+xml\">\n<link rel=\"stylesheet\" href=\"";
  out += asset_url("/assets/style.css");
  out += "\">\n";
  if (!data.empty()) {
    out += "<link rel=\"preload\" href=\"";
    out += data;
    out += "\" as=\"fetch\" crossorigin=\"anonymous\">\n";
  }
  for (const std::string_view script : scripts) {
    out += "<script src=\"";
    out += asset_url("/assets/" + std::string(script));
    out += "\" defer></script>\n";
  }
  out += "</head>\n<body>\n";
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
  out += "<tr><td><a href=\"/chart/";
  out += link;
  out += "\">";
  append_html(out, series.symbol);
  out += "</a><td>";
  append_html(out, listing.name);
  if (series.days.empty()) {
    out += "<td>&ndash;<td>&ndash;<td>&ndash;<td>&ndash;</tr>\n";
    return;
  }
  const PriceRow last = price_row(series.days.front());
  out += "<td>";
  append_iso_date(out, last.date);
  out += "<td>";
  append_cents(out, last.close_cents);
  const auto change = last_change(series);
  if (!change) {
    out += "<td>&ndash;<td>&ndash;</tr>\n";
    return;
  }
  const std::string_view colour = direction(change->cents);
  out += "<td class=";
  out += colour;
  out += '>';
  append_signed_cents(out, change->cents);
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
  for (const std::int64_t cents :
       {row.open_cents, row.high_cents, row.low_cents, row.close_cents, row.adj_close_cents}) {
    out += "<td class=\"n\">";
    append_cents(out, cents);
  }
  out += "<td class=\"n\">";
  append_grouped(out, row.volume);
  out += "</tr>\n";
}

// The readout of the crosshair, showing `row` (the last day until the pointer moves).
void append_readout(std::string &out, const PriceRow *row) {
  constexpr std::array<std::string_view, 6> kLabels = {"Date", "Open", "High", "Low", "Close", "Volume"};
  constexpr std::array<std::string_view, 6> kFields = {"date", "open", "high", "low", "close", "volume"};
  out += "<dl id=\"readout\" class=\"readout\" aria-live=\"polite\">";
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
      const std::array<std::int64_t, 4> prices = {row->open_cents, row->high_cents, row->low_cents,
                                                  row->close_cents};
      append_cents(out, prices[i - 1]);
    }
    out += "</dd></div>";
  }
  out += "</dl>\n";
}

void append_day_table(std::string &out, std::span<const Day> newest_first) {
  out +=
      "<h2>Last 20 days</h2>\n<table id=\"days\" class=\"days\">\n<thead><tr><th>Date<th class=\"n\">Open"
      "<th class=\"n\">High<th class=\"n\">Low<th class=\"n\">Close<th class=\"n\">Adj close"
      "<th class=\"n\">Volume</tr></thead>\n<tbody>\n";
  const std::span<const Day> shown = newest_first.first(std::min(kTableDays, newest_first.size()));
  for (auto day = shown.rbegin(); day != shown.rend(); ++day) append_day_row(out, price_row(*day));
  out += "</tbody>\n</table>\n";
}

Answer not_found_page(std::string_view symbol) {
  std::string out = page_head("Unknown symbol - tickora", {});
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
  std::string out = page_head("Market - tickora", {"market.js"});
  out.reserve(out.size() + 2048 + market.size() * kMarketRowBytes);
  out += "<header><h1>Market</h1><p class=\"count\">";
  append_integer(out, static_cast<std::int64_t>(market.size()));
  out += market.size() == 1 ? " symbol" : " symbols";
  out +=
      "</p></header>\n<main>\n<p class=\"filter\"><label for=\"filter\">Filter</label> "
      "<input id=\"filter\" type=\"search\" placeholder=\"symbol or name\" autocomplete=\"off\" "
      "spellcheck=\"false\"> <output id=\"shown\" for=\"filter\"></output></p>\n"
      "<table id=\"market\" class=\"market\">\n<thead><tr><th>Symbol<th>Name<th>Last date"
      "<th>Last close<th>Change<th>Change %</tr></thead>\n<tbody>\n";
  for (const auto &[symbol, listing] : market.listings()) append_market_row(out, listing);
  out += "</tbody>\n</table>\n</main>\n";
  out += kPageEnd;
  return html_answer(200, std::move(out));
}

Answer chart_page(std::string_view raw_symbol, const Market &market) {
  const auto symbol = percent_decode(raw_symbol);
  if (!symbol) return not_found_page(raw_symbol);
  const Listing *listing = market.find(*symbol);
  if (listing == nullptr) return not_found_page(*symbol);
  const Series &series = *listing->series;

  const std::string history = "/api/v1/history/" + path_segment(series.symbol);
  std::string out = page_head(series.symbol + " " + listing->name + " - tickora",
                              {"chart.js", "lightweight-charts.js"}, history);
  out += "<header><nav><a href=\"/\">Market</a></nav><h1><span class=\"symbol\">";
  append_html(out, series.symbol);
  out += "</span> <span class=\"name\">";
  append_html(out, listing->name);
  out += "</span></h1></header>\n<main id=\"chart-page\" data-history=\"";
  out += history;
  out +=
      "\">\n<div class=\"toolbar\">\n<div class=\"ranges\" role=\"group\" aria-label=\"Range\">"
      "<button type=\"button\" data-range=\"1M\">1M</button>"
      "<button type=\"button\" data-range=\"3M\">3M</button>"
      "<button type=\"button\" data-range=\"1Y\">1Y</button>"
      "<button type=\"button\" data-range=\"5Y\">5Y</button>"
      "<button type=\"button\" data-range=\"All\" aria-pressed=\"true\">All</button></div>\n"
      "<button type=\"button\" id=\"chart-type\" data-type=\"candles\">Show line</button>\n</div>\n";
  const PriceRow last = series.days.empty() ? PriceRow{} : price_row(series.days.front());
  append_readout(out, series.days.empty() ? nullptr : &last);
  out +=
      "<div id=\"chart\" class=\"chart\" data-bars=\"0\" data-type=\"candles\"></div>\n"
      "<p id=\"status\" class=\"status\">";
  append_integer(out, static_cast<std::int64_t>(series.days.size()));
  out += series.days.size() == 1 ? " day" : " days";
  out += "; the chart needs JavaScript.</p>\n";
  append_day_table(out, series.days);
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
