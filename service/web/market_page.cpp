// The market page: every symbol with its last close and change, and the files not served.
#include "pages.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "format.h"
#include "page_frame.h"
#include "paths.h"
#include "price_row.h"

namespace tickora::service {
namespace {

// A market row is about 140 bytes with a long name; reserving it per symbol saves regrowth. The
// rows are kept lean (numbers aligned by the style sheet, bare class values) for large markets.
constexpr std::size_t kMarketRowBytes = 150;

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
  const std::string_view colour = change_class(change->units);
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

// The mark after the table. The browser draws the page once this is parsed: drawn as it arrives,
// a table of 5,000 rows was laid out again for every chunk, and took 1.5-1.9 s to be whole in
// Chromium against 0.15-0.25 s drawn once.
constexpr std::string_view kTableEnd = "market-end";

}  // namespace

Answer market_page(const Market &market) {
  std::string out = page_head("Market - tickora", "Market",
                              {"Every symbol with its last close", {"market.js"}, {}, kTableEnd});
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
  out += "</tbody>\n</table>\n<span id=\"";
  out += kTableEnd;
  out += "\"></span>\n";
  append_problems_panel(out, market);
  out += "</main>\n";
  out += kPageEnd;
  return html_answer(200, std::move(out));
}

}  // namespace tickora::service
