#include "common/log.hpp"

#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "common/time.hpp"

namespace orvane::log {
namespace {

using namespace std::chrono;

// 2024-05-01T08:30:00.123456789Z
Timestamp fixed_clock() { return Timestamp{1714552200, 123456789}; }

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("SPDLOG_LEVEL");
    unsetenv("NO_COLOR");
  }
  void TearDown() override {
    set_capture(nullptr);
    set_clock_for_tests(nullptr);
    unsetenv("SPDLOG_LEVEL");
    unsetenv("NO_COLOR");
    install_logging();
  }
};

TEST_F(LogTest, DirectivesMatchOnTargetBoundariesAndLongestWins) {
  struct Case {
    const char* directives;
    Level level;
    const char* target;
    bool on;
  };
  const Case cases[] = {
      {"orvane_vivo_server=info", Level::info, "orvane_vivo_server", true},
      {"orvane_vivo_server=info", Level::debug, "orvane_vivo_server", false},
      {"orvane_vivo_server=info", Level::warn, "orvane_vivo_server::api", true},
      {"orvane_vivo_server=info", Level::info, "orvane_vivo_server::queue::x", true},
      {"orvane_vivo_server=info", Level::error, "orvane_vivo_server_x", false},
      {"orvane_vivo_server=info", Level::error, "orvane_vivo_serve", false},
      {"orvane_vivo_server=info", Level::error, "orvane_vivo_api::server", false},
      {"orvane_vivo_server=info,orvane_vivo_server::queue=debug", Level::debug,
       "orvane_vivo_server::queue", true},
      {"orvane_vivo_server=info,orvane_vivo_server::queue=debug", Level::debug,
       "orvane_vivo_server::api", false},
      {"orvane_vivo_server::api=trace,orvane_vivo_server=error", Level::trace,
       "orvane_vivo_server::api", true},
      {"orvane_vivo_server::api=trace,orvane_vivo_server=error", Level::warn,
       "orvane_vivo_server::queue", false},
      {"info,orvane_vivo_server::api=off", Level::error, "orvane_vivo_server::api", false},
      {"info,orvane_vivo_server::api=off", Level::info, "anything::else", true},
      {"info,orvane_vivo_server::api=off", Level::debug, "anything::else", false},
      {"WARN", Level::warn, "orvane_vivo_api::server", true},
      {"WARN", Level::info, "orvane_vivo_api::server", false},
      {"orvane_vivo_server=Debug", Level::debug, "orvane_vivo_server::database", true},
      {" orvane_vivo_server = debug ,, ", Level::debug, "orvane_vivo_server", true},
      {"orvane_vivo_server=off", Level::error, "orvane_vivo_server", false},
      {"orvane_vivo_server", Level::trace, "orvane_vivo_server::api", true},
      {"", Level::error, "orvane_vivo_server", true},
      {"", Level::warn, "orvane_vivo_server", false},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(set_filter(c.directives)) << c.directives;
    EXPECT_EQ(enabled(c.level, c.target), c.on)
        << '"' << c.directives << "\" level " << static_cast<int>(c.level) << " " << c.target;
  }
}

TEST_F(LogTest, UnparseableDirectivesAreRefusedAndKeepTheFilter) {
  ASSERT_TRUE(set_filter("orvane_vivo_server=debug"));
  for (const char* bad : {"orvane_vivo_server=loud", "=info", "a=info=b", "a b=info",
                          "orvane_vivo_server=info,x=", "target[span]=info"}) {
    EXPECT_FALSE(set_filter(bad)) << bad;
  }
  EXPECT_TRUE(enabled(Level::debug, QUEUE));
}

TEST_F(LogTest, InstallReadsTheEnvironmentEachTime) {
  install_logging();  // unset: the default
  EXPECT_TRUE(enabled(Level::info, API));
  EXPECT_FALSE(enabled(Level::debug, API));
  EXPECT_FALSE(enabled(Level::error, HTTP));

  setenv("SPDLOG_LEVEL", "debug,orvane_vivo_api=off", 1);
  install_logging();
  EXPECT_TRUE(enabled(Level::debug, DATABASE));
  EXPECT_FALSE(enabled(Level::error, HTTP));

  setenv("SPDLOG_LEVEL", "orvane_vivo_server=verbose", 1);  // not parseable: the default
  install_logging();
  EXPECT_TRUE(enabled(Level::info, SERVER));
  EXPECT_FALSE(enabled(Level::debug, SERVER));

  setenv("SPDLOG_LEVEL", "", 1);  // set but empty: no directives, errors only
  install_logging();
  EXPECT_FALSE(enabled(Level::info, SERVER));
  EXPECT_TRUE(enabled(Level::error, HTTP));
}

TEST_F(LogTest, CapturedLinesHaveTheTracingLayout) {
  set_clock_for_tests(fixed_clock);
  ASSERT_TRUE(set_filter("trace"));
  std::vector<std::string> lines;
  set_capture(&lines);
  write(Level::info, API, "request failed", {{"error", "disk full: no space"}, {"job", "7"}},
        "upload_files");
  warn(QUEUE, "conversion failed", {{"path", "/tmp/a b.pdf"}});
  error(SERVER, "stop");
  debug(DATABASE, "");
  trace(HTTP, "", {{"a", "1"}, {"b", "2"}});
  set_capture(nullptr);
  write(Level::error, SERVER, "not captured");
  const std::vector<std::string> expected = {
      "2024-05-01T08:30:00.123456Z  INFO upload_files: orvane_vivo_server::api: request failed "
      "error=disk full: no space job=7",
      "2024-05-01T08:30:00.123456Z  WARN orvane_vivo_server::queue: conversion failed "
      "path=/tmp/a b.pdf",
      "2024-05-01T08:30:00.123456Z ERROR orvane_vivo_server: stop",
      "2024-05-01T08:30:00.123456Z DEBUG orvane_vivo_server::database: ",
      "2024-05-01T08:30:00.123456Z TRACE orvane_vivo_api::server: a=1 b=2",
  };
  EXPECT_EQ(lines, expected);
}

TEST_F(LogTest, FilteredEventsAreNotWritten) {
  ASSERT_TRUE(set_filter("orvane_vivo_server=info"));
  std::vector<std::string> lines;
  set_capture(&lines);
  debug(API, "hidden");
  info("orvane_vivo_server_x", "hidden");
  info(API, "shown");
  set_capture(nullptr);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("shown"), std::string::npos);
}

TEST_F(LogTest, StandardOutputIsColouredUnlessNoColor) {
  set_clock_for_tests(fixed_clock);
  install_logging();
  testing::internal::CaptureStdout();
  info(SERVER, "coloured");
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("\x1b[32m INFO\x1b[0m"), std::string::npos) << out;
  EXPECT_NE(out.find("coloured\n"), std::string::npos) << out;

  setenv("NO_COLOR", "1", 1);
  install_logging();
  testing::internal::CaptureStdout();
  info(SERVER, "plain");
  out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "2024-05-01T08:30:00.123456Z  INFO orvane_vivo_server: plain\n");

  setenv("NO_COLOR", "", 1);  // empty counts as unset
  install_logging();
  testing::internal::CaptureStdout();
  info(SERVER, "coloured again");
  out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("\x1b["), std::string::npos) << out;
}

TEST_F(LogTest, CaptureIsSafeFromManyThreads) {
  ASSERT_TRUE(set_filter("info"));
  std::vector<std::string> lines;
  set_capture(&lines);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) info(QUEUE, "tick", {{"thread", std::to_string(t)}});
    });
  }
  for (auto& th : threads) th.join();
  set_capture(nullptr);
  EXPECT_EQ(lines.size(), 800u);
}

}  // namespace
}  // namespace orvane::log
