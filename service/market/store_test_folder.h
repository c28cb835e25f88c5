// The fixture of the store's tests: a data folder in a fresh temporary directory, and the lines
// the store logs. In a named namespace: the test files that share StoreTest share one class.
#ifndef TICKORA_SERVICE_STORE_TEST_FOLDER_H
#define TICKORA_SERVICE_STORE_TEST_FOLDER_H

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "price_row.h"
#include "store.h"

namespace tickora::service::store_test {

using namespace std::chrono_literals;

// A data folder in a fresh temporary directory, with every reported error collected.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tickora-market-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    store_ = std::make_unique<MarketStore>(
        dir_, [this](const std::string &line) { errors_.push_back(line); },
        [this](const std::string &line) { infos_.push_back(line); });
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Writes a file and gives it a distinct modification time, as a later edit would have.
  void write(const std::string &name, const std::string &text) {
    const auto path = dir_ / name;
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() + 1s * ++edits_);
  }

  std::optional<std::int64_t> close_of(const std::string &symbol) const {
    const Listing *listing = store_->current()->find(symbol);
    if (listing == nullptr || listing->series->days.empty()) return std::nullopt;
    return price_row(*listing->series, listing->series->days.front()).close_units / 1'000'000;  // in cents
  }

  static std::string prices(const std::string &close) {
    return "Date,Open,High,Low,Close,Volume\n2000-01-03,1,2,0.5," + close + ",100\n";
  }

  std::filesystem::path dir_;
  std::unique_ptr<MarketStore> store_;
  std::vector<std::string> errors_;
  std::vector<std::string> infos_;
  int edits_ = 0;
};

inline bool contains(const std::string &text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

// Polls `done` every 20 ms for at most 5 s.
template <typename Done>
bool eventually(Done done) {
  for (int i = 0; i < 250; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

}  // namespace tickora::service::store_test

#endif  // TICKORA_SERVICE_STORE_TEST_FOLDER_H
