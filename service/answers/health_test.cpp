// GET /healthz in each state of the service, against a store over a real folder.
#include "health.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

namespace tickora::service {
namespace {

// Gives each test a temporary folder with one readable price file and one with a bad number, so a
// single load yields both a symbol and a problem to count.
class HealthTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp() overwrites the X's in place, so this must be a writable array, and dir_ can take
    // the path only afterwards.
    char pattern[] = "/tmp/tickora-health-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    std::ofstream(dir_ / "BOBJ.csv") << "Date,Open,High,Low,Close,Volume\n2000-08-01,1,2,0.5,1.5,0\n";
    std::ofstream(dir_ / "BAD.csv") << "Date,Open,High,Low,Close,Volume\n2000-08-01,1,2,x,1.5,0\n";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path dir_;
};

TEST_F(HealthTest, AnswersForEachState) {
  MarketStore store(dir_, [](const std::string &) {});
  ServiceHealth health("1.2.3", store);
  const Answer loading = health.answer();
  EXPECT_EQ(loading.status, 503U);
  EXPECT_EQ(loading.content_type, "application/json");
  EXPECT_EQ(
      loading.body,
      "{\"status\":\"loading\",\"version\":\"1.2.3\",\"symbols\":0,\"last_load\":null,\"problems\":0}\n");
  EXPECT_EQ(loading.fields,
            (std::vector<std::pair<std::string, std::string>>{{"Cache-Control", "no-store"}}));

  // Floored because the body shows whole seconds: a load at 17:40:05.7 reads 17:40:05, which would
  // fall before an unfloored start of 17:40:05.3.
  const auto before = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  ASSERT_TRUE(store.refresh());
  health.set(ServiceHealth::State::kServing);
  const Answer serving = health.answer();
  EXPECT_EQ(serving.status, 200U);
  const std::string prefix = "{\"status\":\"serving\",\"version\":\"1.2.3\",\"symbols\":1,\"last_load\":\"";
  ASSERT_TRUE(serving.body.starts_with(prefix)) << serving.body;
  EXPECT_TRUE(serving.body.ends_with("Z\",\"problems\":1}\n")) << serving.body;  // BAD.csv
  // "2026-12-25T17:40:05Z": parsed back, no earlier than the load began.
  const std::string when = serving.body.substr(prefix.size(), 20);
  // Zeroed first, since strptime() sets only the fields it parses; timegm() then reads them as
  // UTC, whatever the machine's time zone.
  std::tm parts{};
  ASSERT_NE(::strptime(when.c_str(), "%Y-%m-%dT%H:%M:%SZ", &parts), nullptr) << when;
  EXPECT_GE(std::chrono::system_clock::from_time_t(::timegm(&parts)), before) << when;

  // The store stays loaded here, so the 503 comes from the state alone.
  health.set(ServiceHealth::State::kDraining);
  const Answer draining = health.answer();
  EXPECT_EQ(draining.status, 503U);
  EXPECT_TRUE(draining.body.starts_with("{\"status\":\"draining\",")) << draining.body;
}

}  // namespace
}  // namespace tickora::service
