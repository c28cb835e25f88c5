// Every path the server answers, in one table. Paths are compared raw (still percent-encoded),
// as the request target spells them; handlers decode what they read.
#include "router.h"

#include <algorithm>
#include <string>

#include "api.h"
#include "pages.h"
#include "paths.h"
#include "request_head.h"

namespace tickora::service {
namespace {

// This and the other market handlers dereference market unchecked: needs_market in their table
// rows keeps them from being called without one.
Answer quotes(const RouteInput &in) {
  return quotes_csv(in.query, *in.market, *in.options);
}
Answer history(const RouteInput &in) {
  return history_csv(in.query, *in.market, *in.options);
}
Answer api_symbols(const RouteInput &in) {
  return symbols_api(in.query, *in.market);
}
Answer api_problems(const RouteInput &in) {
  return problems_api(in.query, *in.market);
}
Answer api_history(const RouteInput &in) {
  return history_api(in.rest, in.query, *in.market, *in.options);
}
Answer api_other(const RouteInput &) {
  return unknown_api_path();
}
Answer market(const RouteInput &in) {
  return market_page(*in.market);
}
Answer chart(const RouteInput &in) {
  return chart_page(in.rest, *in.market);
}
Answer assets(const RouteInput &in) {
  return asset(std::string(paths::kAssets) + std::string(in.rest));
}
// Browsers ask for it at the root whatever the pages link.
Answer favicon(const RouteInput &) {
  return asset(std::string(paths::kAssets) + "favicon.ico");
}
Answer health(const RouteInput &in) {
  return in.health->answer();
}

// Names for the prefix and web columns; rows are filled by position, so two swapped flags would
// still compile.
constexpr bool kPrefix = true;
constexpr bool kExact = false;
constexpr bool kWeb = true;
constexpr bool kData = false;

// path, prefix, allow, web, needs_market, quiet, answer
constexpr Route kRoutes[] = {
    {paths::kQuotes, kExact, kServedMethods, kData, true, false, quotes},
    {paths::kHistory, kExact, kServedMethods, kData, true, false, history},
    {paths::kApiSymbols, kExact, kServedMethods, kWeb, true, false, api_symbols},
    {paths::kApiProblems, kExact, kServedMethods, kWeb, true, false, api_problems},
    {paths::kApiHistory, kPrefix, kServedMethods, kWeb, true, false, api_history},
    {paths::kApi, kPrefix, kServedMethods, kWeb, true, false, api_other},
    {paths::kMarketPage, kExact, kServedMethods, kWeb, true, false, market},
    {paths::kChartPage, kPrefix, kServedMethods, kWeb, true, false, chart},
    {paths::kAssets, kPrefix, kServedMethods, kWeb, true, false, assets},
    {paths::kFavicon, kExact, kServedMethods, kWeb, true, false, favicon},
    {paths::kHealth, kExact, kServedMethods, kData, false, true, health},
};

bool matches(const Route &route, std::string_view path) {
  return route.prefix ? path.starts_with(route.path) : path == route.path;
}

// Walks the comma-separated list and compares whole names with their case, so neither get nor GE
// passes for GET. For POST against "GET, HEAD" it tries GET, then HEAD, and ends on an empty list.
bool allows(const Route &route, std::string_view method) {
  std::string_view list = route.allow;
  while (!list.empty()) {
    const std::size_t comma = std::min(list.find(','), list.size());
    if (list.substr(0, comma) == method) return true;
    // The last name has no comma, so comma equals the list's size and comma + 1 would pass the
    // end, which remove_prefix does not allow: with HEAD left, min(5, 4) removes 4 and ends the
    // loop.
    list.remove_prefix(std::min(comma + 1, list.size()));
    while (list.starts_with(' ')) list.remove_prefix(1);
  }
  return false;
}

Answer not_found() {
  return text_answer(404, "not found: this service answers /d/quotes.csv, /table.csv and /api/v1/");
}

Answer method_not_allowed(const Route &route) {
  Answer answer = text_answer(405, "method not allowed: GET and HEAD only");
  answer.fields.emplace_back("Allow", std::string(route.allow));
  return answer;
}

// Scripts and styles come only from this server, never inline; nothing is guessed from bytes;
// no address of a page leaves with a link that is followed.
void add_web_fields(Answer &answer) {
  answer.fields.emplace_back("Content-Security-Policy", "default-src 'self'");
  answer.fields.emplace_back("X-Content-Type-Options", "nosniff");
  answer.fields.emplace_back("Referrer-Policy", "no-referrer");
}

// The route's answer, with the web side's fields where the route has them.
Answer run(const Route &route, std::string_view path, std::string_view query, RouteInput input) {
  // The cut is in range because find_route matched the prefix: /chart/AAA leaves AAA.
  input.rest = route.prefix ? path.substr(route.path.size()) : std::string_view{};
  input.query = query;
  Answer answer = route.answer(input);
  // Applies to a handler's own errors too, such as the 404 of an unknown chart, but not to the
  // router's 404, 405 or 503, which do not pass through here.
  if (route.page) add_web_fields(answer);
  return answer;
}

Answer loading() {
  Answer answer = text_answer(503, "service unavailable: the data folder is still loading");
  answer.fields.emplace_back("Retry-After", "1");
  return answer;
}

}  // namespace

std::span<const Route> routes() {
  return kRoutes;
}

const Route *find_route(std::string_view path) {
  // The first match wins, so the more specific API rows have to stand above the kApi prefix, which
  // would otherwise take their paths.
  const auto found = std::find_if(std::begin(kRoutes), std::end(kRoutes),
                                  [path](const Route &route) { return matches(route, path); });
  return found == std::end(kRoutes) ? nullptr : &*found;
}

Answer answer_request(std::string_view target, const Market &market, const AnswerOptions &options) {
  const auto parts = split_target(target);
  if (!parts) return text_answer(400, "bad request: request target is neither /path nor http://host/path");
  const Route *route = find_route(parts->path);
  // A route that needs no market is refused here because health is passed as null below, and the
  // health handler dereferences it.
  if (route == nullptr || !route->needs_market) return not_found();
  return run(*route, parts->path, parts->query, RouteInput{{}, {}, &market, &options, nullptr});
}

RoutedAnswer route_request(std::string_view method, std::string_view target, const MarketStore &store,
                           const AnswerOptions &options, const ServiceHealth *health) {
  const auto parts = split_target(target);
  // A target that does not parse leaves route null and falls through to answer_request, which
  // parses it again and gives the 400.
  const Route *route = parts ? find_route(parts->path) : nullptr;
  // Checked before the loading state, so a POST to a market route gets 405 even while the first
  // load runs.
  if (route != nullptr && !allows(*route, method)) return {method_not_allowed(*route)};
  if (route != nullptr && !route->needs_market) {
    if (health == nullptr) return {not_found()};
    return {run(*route, parts->path, parts->query, RouteInput{{}, {}, nullptr, &options, health}),
            route->quiet};
  }
  // During loading, unknown paths and unreadable targets get this 503 as well, since they have no
  // route that could return earlier.
  if (health != nullptr && health->state() == ServiceHealth::State::kLoading) return {loading()};
  return {answer_request(target, *store.current(), options)};
}

}  // namespace tickora::service
