// The router's table, walked: every route answers a path of its own, the rest is 404 or 405, and
// no C++ source of the service but the table spells a path it answers.
#include "router.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "test_market.h"

namespace tickora::service {
namespace {

const char kCsv[] =
    "Date,Open,High,Low,Close,Volume\n2000-08-01,1,2,0.5,1.5,100\n2000-08-02,1.5,2,1,1.75,200\n";
const char kNotFound[] = "not found: this service answers /d/quotes.csv, /table.csv and /api/v1/\n";

// A request target for each route, and the status its own handler gives it.
struct Sample {
  std::string target;
  unsigned status;
};
const Sample kSamples[] = {
    {"/d/quotes.csv?s=AAA&f=snl1d1t1c1ohgv&e=.csv", 200},
    {"/table.csv?s=AAA&a=7&b=1&c=2000&d=7&e=2&f=2000&g=d&q=q&y=0&x=.csv", 200},
    {"/api/v1/symbols", 200},
    {"/api/v1/problems", 200},
    {"/api/v1/history/AAA", 200},
    {"/api/v2/", 404},  // the API's own 404, in JSON
    {"/", 200},
    {"/chart/AAA", 200},
    {"/assets/site.js", 200},
    {"/favicon.ico", 200},
    {"/healthz", 200},
};

class RouterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("tickora-router-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    std::ofstream(dir_ / "AAA.csv") << kCsv;
    store_ = std::make_unique<MarketStore>(dir_, [](const std::string &) {});
    health_ = std::make_unique<ServiceHealth>("1.0", *store_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // The answer to `method` and `target` from the store, as the listener asks for it.
  RoutedAnswer ask(std::string_view method, std::string_view target, bool with_health = true) {
    return route_request(method, target, *store_, options_, with_health ? health_.get() : nullptr);
  }
  void load() {
    ASSERT_TRUE(store_->refresh());
    health_->set(ServiceHealth::State::kServing);
  }

  std::filesystem::path dir_;
  std::unique_ptr<MarketStore> store_;
  std::unique_ptr<ServiceHealth> health_;
  AnswerOptions options_;
};

std::string field(const Answer &answer, std::string_view name) {
  for (const auto &[key, value] : answer.fields) {
    if (key == name) return value;
  }
  return {};
}

TEST_F(RouterTest, EveryRouteAnswersASampleOfItsOwn) {
  load();
  for (const Route &route : routes()) {
    SCOPED_TRACE(std::string(route.path));
    const auto own = std::find_if(std::begin(kSamples), std::end(kSamples), [&route](const Sample &sample) {
      const std::string_view path = std::string_view(sample.target).substr(0, sample.target.find('?'));
      return find_route(path) == &route;
    });
    ASSERT_NE(own, std::end(kSamples)) << "no sample path reaches this route";
    const RoutedAnswer routed = ask("GET", own->target);
    EXPECT_EQ(routed.answer.status, own->status) << routed.answer.body;
    EXPECT_NE(routed.answer.body, kNotFound);
    EXPECT_EQ(routed.quiet, route.quiet);
    EXPECT_EQ(field(routed.answer, "Content-Security-Policy").empty(), !route.page);
    EXPECT_EQ(ask("HEAD", own->target).answer.status, own->status);
  }
}

TEST_F(RouterTest, UnknownPathsAre404) {
  load();
  for (const char *target : {"/nowhere", "/d/quotes.csvx", "/table.csv/", "/chart", "/healthz/", "/assets",
                             "/d/quotes.csv/x", "http://h/x", "//d/quotes.csv"}) {
    SCOPED_TRACE(target);
    const Answer answer = ask("GET", target).answer;
    EXPECT_EQ(answer.status, 404U);
    EXPECT_EQ(answer.body, kNotFound);
    EXPECT_EQ(answer.content_type, kTextType);
  }
  EXPECT_EQ(ask("GET", "no-slash").answer.status, 400U);
}

TEST_F(RouterTest, MethodsARouteDoesNotListAre405WithItsAllow) {
  load();
  for (const Route &route : routes()) {
    for (const char *method : {"POST", "PUT", "DELETE", "get", "OPTIONS"}) {
      SCOPED_TRACE(std::string(route.path) + " " + method);
      const Answer answer = ask(method, route.path).answer;
      EXPECT_EQ(answer.status, 405U);
      EXPECT_EQ(field(answer, "Allow"), route.allow);
    }
  }
}

// A prefix route hands its handler the rest of the path: a known rest is answered, another is
// that handler's own 404.
TEST_F(RouterTest, PrefixRoutesTakeTheirRest) {
  load();
  const Sample rows[] = {
      {"/chart/AAA", 200},          {"/chart/ZZZ", 404},          {"/chart/", 404},
      {"/api/v1/history/AAA", 200}, {"/api/v1/history/ZZZ", 404}, {"/api/v1/history/AAA/x", 404},
      {"/assets/site.js", 200},     {"/assets/nothing.js", 404},  {"/assets/", 404},
  };
  for (const Sample &row : rows) {
    SCOPED_TRACE(row.target);
    const Answer answer = ask("GET", row.target).answer;
    EXPECT_EQ(answer.status, row.status) << answer.body;
    EXPECT_NE(answer.body, kNotFound);  // the handler's answer, not the router's
  }
}

TEST_F(RouterTest, HealthNeedsTheService) {
  load();
  EXPECT_EQ(ask("GET", "/healthz", false).answer.body, kNotFound);
  EXPECT_EQ(answer_request("/healthz", *store_->current(), options_).body, kNotFound);
  EXPECT_EQ(ask("GET", "/healthz").answer.status, 200U);
}

TEST_F(RouterTest, WhileLoadingMarketRoutesAre503AndHealthIsNot) {
  for (const Sample &sample : kSamples) {
    SCOPED_TRACE(sample.target);
    const RoutedAnswer routed = ask("GET", sample.target);
    const std::string_view path = std::string_view(sample.target).substr(0, sample.target.find('?'));
    if (find_route(path)->needs_market) {
      EXPECT_EQ(routed.answer.status, 503U);
      EXPECT_EQ(field(routed.answer, "Retry-After"), "1");
    } else {
      EXPECT_EQ(routed.answer.status, 503U);  // the health answer says it loads
      EXPECT_EQ(routed.answer.content_type, "application/json");
      EXPECT_EQ(field(routed.answer, "Retry-After"), "");
    }
  }
  // Without a health check there is no loading state: the store's (empty) market answers.
  EXPECT_EQ(ask("GET", "/api/v1/symbols", false).answer.status, 200U);
}

// The string literals of C++ source `text` as written (escapes kept), comments and character
// literals skipped.
std::vector<std::string_view> string_literals(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  const auto skip_to = [&](std::string_view end) {
    const std::size_t at = text.find(end, i);
    i = at == std::string_view::npos ? text.size() : at + end.size();
  };
  while (i < text.size()) {
    const char c = text[i];
    if (text.substr(i).starts_with("//")) {
      skip_to("\n");
    } else if (text.substr(i).starts_with("/*")) {
      skip_to("*/");
    } else if (c == 'R' && text.substr(i).starts_with("R\"")) {  // R"delimiter( ... )delimiter"
      const std::size_t open = text.find('(', i);
      const std::string close = ")" + std::string(text.substr(i + 2, open - i - 2)) + "\"";
      const std::size_t end = text.find(close, open);
      out.push_back(text.substr(open + 1, end - open - 1));
      i = end + close.size();
    } else if (c == '"' ||
               (c == '\'' && (i == 0 || !std::isalnum(static_cast<unsigned char>(text[i - 1]))))) {
      std::size_t end = i + 1;  // a ' after a digit separates digits
      while (end < text.size() && text[end] != c) end += text[end] == '\\' ? 2 : 1;
      if (c == '"') out.push_back(text.substr(i + 1, end - i - 1));
      i = end + 1;
    } else {
      ++i;
    }
  }
  return out;
}

bool path_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) ||
         std::string_view("-._~/%?=&+:@!$*,;").find(c) != std::string_view::npos;
}

// The paths a literal names in code or markup: the whole literal when it is a path (one run of
// path characters after a single '/'), and each attribute value in markup that is one ("/..." after
// '=' and a quote). Prose that mentions a path (a help text, a log line) names none. A literal
// that is "/" alone is a separator (of dates, of file names), not the market page, which markup
// links to as href="/".
std::vector<std::string_view> paths_in(std::string_view literal) {
  const auto path_at = [literal](std::size_t i) {
    if (literal.substr(i).starts_with("//") || !literal.substr(i).starts_with("/")) return std::string_view{};
    std::size_t end = i;
    while (end < literal.size() && path_char(literal[end])) ++end;
    return literal.substr(i, end - i);
  };
  std::vector<std::string_view> out;
  if (literal != "/" && path_at(0) == literal && !literal.empty()) out.push_back(literal);
  for (const std::string_view quote : {"=\\\"", "=\"", "='"}) {
    for (std::size_t at = literal.find(quote); at != std::string_view::npos;
         at = literal.find(quote, at + 1)) {
      const std::string_view path = path_at(at + quote.size());
      if (!path.empty()) out.push_back(path);
    }
  }
  return out;
}

bool names_route(std::string_view path, const Route &route) {
  path = path.substr(0, path.find('?'));
  return route.prefix ? path.starts_with(route.path) : path == route.path;
}

TEST(RouterPaths, LiteralScanFindsPathsInCodeAndMarkup) {
  const std::string_view source = R"src(
    a = "/d/quotes.csv";  // "/table.csv" in a comment is no literal
    b = "<a href=\"/\">home</a>" "text/csv" "https://example.com/" "1/2" "a / b" "/?#";
    /* "/api/v1/symbols" */ c = '"'; d = 1'000; e = "no such path; try /api/v1/symbols";
    f = R"x(<link href="/favicon.ico">)x"; g = "/"; h = "/chart/" + symbol; i = "/healthz?x=1";
  )src";
  std::vector<std::string> found;
  for (const std::string_view literal : string_literals(source)) {
    for (const std::string_view path : paths_in(literal)) found.emplace_back(path);
  }
  EXPECT_EQ(found,
            (std::vector<std::string>{"/d/quotes.csv", "/", "/favicon.ico", "/chart/", "/healthz?x=1"}));
}

// Paths are spelt in answers/paths.h and routed in router.cpp; the answers and pages link with
// paths:: names, so that a path changes in one place. Tests may spell the paths they ask for.
TEST(RouterPaths, NoOtherSourceSpellsARoutedPath) {
  const std::filesystem::path root = TICKORA_SERVICE_SOURCE_DIR;
  std::size_t sources = 0;
  for (const auto &entry : std::filesystem::recursive_directory_iterator(root)) {
    const std::filesystem::path &file = entry.path();
    const std::string name = file.filename().string();
    const std::string relative = file.lexically_relative(root).generic_string();
    if (file.extension() != ".cpp" && file.extension() != ".h") continue;
    if (relative.find("node_modules") != std::string::npos || name.ends_with("_test.cpp") ||
        name.starts_with("test_") || relative == "answers/paths.h" || relative == "http/router.cpp") {
      continue;
    }
    ++sources;
    std::ostringstream text;
    text << std::ifstream(file).rdbuf();
    const std::string source = text.str();
    for (const std::string_view literal : string_literals(source)) {
      for (const std::string_view path : paths_in(literal)) {
        const auto routed =
            std::ranges::find_if(routes(), [path](const Route &r) { return names_route(path, r); });
        EXPECT_EQ(routed, routes().end())
            << relative << " spells \"" << path << "\", a path the router answers";
      }
    }
  }
  EXPECT_GT(sources, 20U);  // the walk found the service's sources
}

}  // namespace
}  // namespace tickora::service
