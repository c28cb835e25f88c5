// The quote service's pages for people: the market page, one chart page per symbol, and the
// assets they load, all from the server itself.
#ifndef TICKORA_SERVICE_PAGES_H
#define TICKORA_SERVICE_PAGES_H

#include <string>
#include <string_view>

#include "answer.h"
#include "market.h"

namespace tickora::service {

// GET / (market_page.cpp): every symbol with its name, last date, last close and change against the day
// before, ordered by symbol, each linking to its chart; market.js sorts it by any column and filters it.
Answer market_page(const Market &market);

// GET /chart/SYMBOL (chart_page.cpp; `raw_symbol` still percent-encoded): the chart shell that chart.js fills
// from /api/v1/history/SYMBOL, with the last close and its change, the last day's readout, download links and
// the last 30 days as a table already in the page. An unknown symbol gets a 404 page that links back to /.
Answer chart_page(std::string_view raw_symbol, const Market &market);

// GET /assets/NAME (asset_answers.cpp): an embedded asset under its plain name (revalidated each time) or its
// hashed name (kept for a year), or a 404 text.
Answer asset(std::string_view path);

// The hashed name of the asset `path` ("/assets/chart.js"), which the pages load; `path` itself
// when there is no such asset.
std::string_view asset_url(std::string_view path);

// SYMBOL as one percent-encoded path segment: everything but letters, digits and "-._~" escaped.
std::string path_segment(std::string_view symbol);

}  // namespace tickora::service

#endif  // TICKORA_SERVICE_PAGES_H
