// The router: the one table of every path the server answers, and the answer it picks for a
// request target.
#ifndef TICKORA_SERVICE_ROUTER_H
#define TICKORA_SERVICE_ROUTER_H

#include <span>
#include <string_view>

#include "answer.h"
#include "health.h"
#include "library_csv.h"
#include "market.h"
#include "store.h"

namespace tickora::service {

// Every path is answered to these methods; any other is refused before routing, with this Allow.
inline constexpr std::string_view kServedMethods = "GET, HEAD";

// What a handler is given: the rest of the path after a prefix route's own (empty for an exact
// route), the still percent-encoded query, and the service's state. `market` is null only for
// routes that do not need it.
struct RouteInput {
  std::string_view rest;
  std::string_view query;
  const Market *market = nullptr;
  const AnswerOptions *options = nullptr;
  const ServiceHealth *health = nullptr;
};

struct Route {
  std::string_view path;     // the whole path, or the prefix of the paths it answers
  bool prefix = false;       // answers every path that starts with `path`
  std::string_view allow;    // the methods it answers, as an Allow field names them
  bool page = false;         // for browsers: gets the pages' security fields
  bool needs_market = true;  // 503 while the first load runs
  bool quiet = false;        // asked all the time by balancers: logged only when verbose
  Answer (*answer)(const RouteInput &input);
};

// The table, in the order it is searched: the first route whose path matches answers.
std::span<const Route> routes();

// The route for `path` (no query), or null.
const Route *find_route(std::string_view path);

// A GET or HEAD of `target` in origin form ("/d/quotes.csv?s=...") or absolute form
// ("http://any-host:80/d/quotes.csv?s=..."), answered from `market`. A target that does not read
// is 400, a path of no route 404 and a method the route does not answer 405 with its Allow, each
// with a one-line text/plain reason. /healthz is a path of no route here: it needs the service.
Answer answer_request(std::string_view target, const Market &market, const AnswerOptions &options);

// What the listener asks: the answer for `method` and `target` from the store's current market,
// /healthz from `health` (when not null), and 503 for the market's routes until the first load is
// done. `quiet` is set for answers that are logged only when verbose.
struct RoutedAnswer {
  Answer answer;
  bool quiet = false;
};
RoutedAnswer route_request(std::string_view method, std::string_view target, const MarketStore &store,
                           const AnswerOptions &options, const ServiceHealth *health);

}  // namespace tickora::service

#endif  // TICKORA_SERVICE_ROUTER_H
