// The command line's reading: what ends the program at once (status, and the text on each
// stream), and what a run is given.
#include "options.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

namespace tickora::service {
namespace {

// Feeds argument lists to parse_options and looks at everything that comes back: the status, both
// streams and the filled options. One test walks a table of command lines that must end the
// program, the other checks runs that go on, where the status is empty. String streams stand in
// for the standard ones, so no process has to be started.
struct Parsed {
  std::optional<int> status;
  std::string out;
  std::string err;
  Options options;
};

Parsed parse(std::vector<const char *> args) {
  // The parser takes the first argument as the program's name and skips it, so without this line
  // the first real option would be lost.
  args.insert(args.begin(), "tickora_server");
  Parsed parsed;
  std::ostringstream out;
  std::ostringstream err;
  parsed.status = parse_options(static_cast<int>(args.size()), args.data(), parsed.options, out, err);
  parsed.out = out.str();
  parsed.err = err.str();
  return parsed;
}

bool contains(const std::string &text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

TEST(Options, WhatEndsTheProgramAtOnce) {
  // The leading newline ends the error line, so this text also checks that the hint stands on a
  // line of its own.
  const std::string try_help = "\nTry 'tickora_server --help'.\n";
  struct Row {
    const char *label;
    std::vector<const char *> args;
    int status;
    std::string out_part;  // on standard output; the whole of it when `exact`
    std::string err_part;  // on standard error
    bool exact;
  };
  const Row rows[] = {
      {"--version", {"--version"}, 0, "tickora_server " TICKORA_VERSION "\n", "", true},
      {"--version among others",
       {"--port", "0", "--version"},
       0,
       "tickora_server " TICKORA_VERSION "\n",
       "",
       true},
      {"--help", {"--help"}, 0, "Usage: ", "", false},
      {"-h", {"-h"}, 0, "--reload-interval", "", false},
      {"unknown option", {"--no-such-option"}, 2, "", "--no-such-option", false},
      {"stray argument", {"stray"}, 2, "", "stray", false},
      {"port not a number", {"--port", "abc"}, 2, "", "abc", false},
      {"threads out of range", {"--threads", "0"}, 2, "", "tickora_server: --threads", false},
      {"timeout without a value", {"--request-timeout"}, 2, "", "tickora_server: --request-timeout", false},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.label);
    const Parsed parsed = parse(row.args);
    // Fatal, because the next line dereferences the status.
    ASSERT_TRUE(parsed.status.has_value());
    EXPECT_EQ(*parsed.status, row.status);
    if (row.exact) {
      EXPECT_EQ(parsed.out, row.out_part);
    } else {
      // An empty part is found in any text, so rows that leave one empty check nothing here; the
      // status blocks below require the other stream to be empty.
      EXPECT_TRUE(contains(parsed.out, row.out_part)) << parsed.out;
    }
    EXPECT_TRUE(contains(parsed.err, row.err_part)) << parsed.err;
    if (row.status == 0) {
      EXPECT_EQ(parsed.err, "");
    }
    if (row.status == 2) {
      EXPECT_EQ(parsed.out, "");
      EXPECT_TRUE(parsed.err.starts_with("tickora_server: ")) << parsed.err;
      EXPECT_TRUE(parsed.err.ends_with(try_help)) << parsed.err;
      // One newline ends the message and one ends the hint, so a message that kept a line break of
      // its own would make the count three or more.
      EXPECT_EQ(std::count(parsed.err.begin(), parsed.err.end(), '\n'), 2) << parsed.err;
    }
  }
}

TEST(Options, ValuesAndDefaults) {
  const Parsed defaults = parse({});
  ASSERT_FALSE(defaults.status.has_value());
  EXPECT_EQ(defaults.options.bind, "127.0.0.1");
  EXPECT_EQ(defaults.options.port, 8080);
  // Only checked for being set, since the path depends on whether an installed sample is found
  // beside the program.
  EXPECT_FALSE(defaults.options.data_dir.empty());  // the sample market
  // The default follows the machine's cores, so the test can hold it only to its limits.
  EXPECT_GE(defaults.options.threads, 1U);
  EXPECT_LE(defaults.options.threads, 4U);
  EXPECT_EQ(defaults.options.reload_interval_s, 1.0);
  EXPECT_EQ(defaults.options.cache_mb, 256U);

  // Mixes long and short names and takes several options at zero, the lowest value their ranges
  // allow. Seven threads show that the limit of four binds the default and not a given value. /tmp
  // serves as the folder because --data must name one that exists.
  const Parsed given =
      parse({"--port", "0", "-b", "::1", "--data", "/tmp", "--check", "-q", "--drain", "2.5",
             "--shutdown-grace", "0", "--reload-interval", "0", "--threads", "7", "--cache-mb", "0"});
  ASSERT_FALSE(given.status.has_value()) << given.err;
  EXPECT_EQ(given.options.port, 0);
  EXPECT_EQ(given.options.bind, "::1");
  EXPECT_EQ(given.options.data_dir, "/tmp");
  EXPECT_TRUE(given.options.check);
  EXPECT_TRUE(given.options.quiet);
  // 2.5 and 0 have exact binary forms, so comparing doubles for equality is sound here.
  EXPECT_EQ(given.options.drain_s, 2.5);
  EXPECT_EQ(given.options.shutdown_grace_s, 0.0);
  EXPECT_EQ(given.options.reload_interval_s, 0.0);
  EXPECT_EQ(given.options.threads, 7U);
  EXPECT_EQ(given.options.cache_mb, 0U);
  EXPECT_EQ(seconds_text(2.5), "2.5 s");
  EXPECT_EQ(milliseconds_of(2.5), std::chrono::milliseconds(2500));
}

}  // namespace
}  // namespace tickora::service
