// Every allocation of a whole client run failing in turn: the real tickora_client runs once per
// N = 1, 2, ... with TICKORA_FAIL_ALLOC_AT=N against a scripted proxy, until a run completes
// without reaching N. Each run that reached N must print the one fatal line on standard error
// and nothing else anywhere, exit with status 1, and neither hang nor die of a signal (so, in the
// sanitizer build, no sanitizer report either: it would show on standard error).
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "quote_peer.h"
#include "run_process.h"
#include "scripted_peer.h"
#include "stocks.h"

namespace {

using namespace std::chrono_literals;
using tickora::test::kBobjLine;
using tickora::test::kBobjTable;
using tickora::test::kEu;
using tickora::test::kHistory;
using tickora::test::kOldServiceAnswer;
using tickora::test::kUs;
using tickora::test::kXyzLine;
using tickora::test::kXyzTable;
using tickora::test::ok_response;
using tickora::test::ScriptedPeer;

// Far above what the runs below allocate (a few dozen), so a seam that never fires ends the test.
constexpr int kMaxAllocations = 400;

constexpr const char *kHistoryLines =
    "000801,  44.750,  45.500,  44.250,  45.250,1234567\n"
    "000731,  43.000,  44.880,  42.500,  44.500,987654\n";

struct Command {
  const char *label;
  std::vector<std::string> args;
  std::map<std::string, std::string> answers;  // server -> whole response
  std::string out;                             // what a run with every allocation granted prints
  int exit_status;
  std::set<std::string> units;  // the units whose allocations the run reaches
};

const Command kCommands[] = {
    {"quotes, US and European",
     {"^IXIC+35000.PA+BOBJ"},
     {{kUs, ok_response(std::string(kXyzLine) + kBobjLine)}, {kEu, ok_response(kXyzLine)}},
     std::string(kXyzTable) + kBobjTable + kXyzTable,
     0,
     {"http", "request", "stocks", "csv", "lists"}},
    {"quotes, European answer with a short line",
     {"BOBJ+35000.PA"},
     {{kUs, ok_response(kBobjLine)}, {kEu, ok_response(std::string(kXyzLine) + "X,1\n")}},
     "Error in getting stocks (8)\n",
     1,
     {"http", "request", "stocks", "csv", "lists"}},
    // Over 100 KiB, so the receive block grows several times and the long name is copied.
    {"quotes, answer of over 100 KiB",
     {"BOBJ"},
     {{kUs, ok_response("BOBJ," + std::string(100000, 'N') + ",1,d,t,0,0,0,0,7\n")}},
     "t d \n"
     "----------------------------------------\n"
     "| Symbol    | BOBJ                     |\n"
     "| Name      | NNNNNNNNNNNNNNNNNNNN     |\n"
     "| Price     | 1.00                     |\n"
     "| Yesterday | 1.00                     |\n"
     "| Open      | 0.00                     |\n"
     "| Min       | 0.00                     |\n"
     "| Max       | 0.00                     |\n"
     "| Var       | 0.00   ( 0.00 %)         |\n"
     "| Volume    | 7                        |\n"
     "----------------------------------------\n\n",
     0,
     {"http", "request", "stocks", "csv", "lists"}},
    {"history",
     {"ABC", "2001/02/03", "2001/12/31"},
     {{kHistory, ok_response(kOldServiceAnswer)}},
     kHistoryLines,
     0,
     {"http", "request", "history", "csv", "lists"}},
};

TEST(AllocationFailure, EveryAllocationOfAClientRunFailsInTurn) {
  const std::regex fatal_line{
      R"(Memory allocating error \((lists|http|request|csv|stocks|history) line [0-9]+\)\n)"};
  for (const Command &command : kCommands) {
    SCOPED_TRACE(command.label);
    ScriptedPeer peer{tickora::test::answer_by_server(command.answers)};
    std::set<std::string> units;
    bool completed = false;
    int n = 1;
    for (; n <= kMaxAllocations; ++n) {
      SCOPED_TRACE("TICKORA_FAIL_ALLOC_AT=" + std::to_string(n));
      tickora::test::ProcessOptions options;
      options.env["TICKORA_FAIL_ALLOC_AT"] = std::to_string(n);
      options.timeout = 20s;
      const auto result = tickora::test::run_client_via(peer, command.args, options);
      ASSERT_FALSE(result.timed_out);
      ASSERT_EQ(result.signal, 0);
      if (result.err.find("Memory allocating error") == std::string::npos) {
        // Allocation n was never reached: the run must be the normal one, whole.
        EXPECT_EQ(result.out, command.out);
        EXPECT_EQ(result.err, tickora::test::stderr_for(command.out));
        EXPECT_EQ(result.exit_status, command.exit_status);
        completed = true;
        break;
      }
      std::smatch match;
      ASSERT_TRUE(std::regex_match(result.err, match, fatal_line)) << result.err;
      units.insert(match[1]);
      EXPECT_EQ(result.out, "");
      ASSERT_EQ(result.exit_status, 1);
    }
    EXPECT_TRUE(completed) << "still failing at allocation " << kMaxAllocations;
    EXPECT_GT(n, 1) << "the first allocation was never reached: the seam is not armed";
    EXPECT_EQ(units, command.units);
    RecordProperty(std::string("allocations: ") + command.label, n - 1);
  }
}

}  // namespace
