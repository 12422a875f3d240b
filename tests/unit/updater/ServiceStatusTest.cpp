/*
 * Covers how command output about the service is understood: a status line, progress events mixed
 * with other text, and the sentence drawn from a failed command. It also fixes the order of the
 * rules that turn a status into the state to present. One well-formed status line is the base, and
 * the refused cases are mostly that line with a single value exchanged.
 */
#include <gtest/gtest.h>

#include "OrvaneVivoCore/InstallerClient.hpp"
#include "OrvaneVivoCore/ServiceStatus.hpp"

namespace orvane::vivo_core {
namespace {

// No value here contains a comma or a closing brace; withMember relies on that to find where a
// value ends.
constexpr const char* STATUS_LINE =
    R"({"installed":true,"managed":true,"running":true,"healthy":false,"autoStart":true,)"
    R"("version":"0.1.10","host":"0.0.0.0","port":6176,"url":"http://127.0.0.1:6176",)"
    R"("installRoot":"/opt/o","dataDir":"/d","logDir":"/l"})";

// Replaces everything from the key to the next comma or brace, so ("port", "1.5") turns
// "port":6176 into "port":1.5. The key must be in the line: otherwise the last substr starts past
// the end and throws.
std::string withMember(const std::string& key, const std::string& value) {
  std::string s = STATUS_LINE;
  const std::size_t at = s.find("\"" + key + "\":");
  const std::size_t end = s.find_first_of(",}", at);
  return s.substr(0, at) + "\"" + key + "\":" + value + s.substr(end);
}

TEST(ServiceStatus, ReadsAllTwelveMembersStrictly) {
  auto status = ServiceStatus::fromJsonLine(STATUS_LINE);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->port, 6176);
  EXPECT_EQ(status->installRoot, "/opt/o");
  EXPECT_EQ(ServiceStatus::fromJsonLine(status->toJson().dump()), status);
  // Position 1 is just behind the opening brace, so the added member comes first. An unknown
  // member does not spoil the line.
  EXPECT_TRUE(ServiceStatus::fromJsonLine(std::string(STATUS_LINE).insert(1, R"("extra":[1],)")));
  // The script's lines are read with the default rules: a repeated member keeps its last value.
  auto repeated = ServiceStatus::fromJsonLine(std::string(STATUS_LINE).insert(1, R"("port":1,)"));
  ASSERT_TRUE(repeated);
  // The added port 1 stands before the line's own 6176, and the later one wins.
  EXPECT_EQ(repeated->port, 6176);

  // Types are not converted: a quoted port, a 1 for true, a null address and a fractional port are
  // each refused.
  const std::string refused[] = {
      withMember("port", "\"6176\""),
      withMember("installed", "1"),
      withMember("url", "null"),
      std::string(STATUS_LINE)
          .replace(std::string(STATUS_LINE).find("\"logDir\""), 14, "\"logDirX\":\"/l\""),
      "{",
      "[]",
      withMember("port", "1.5"),
  };
  for (const auto& line : refused) EXPECT_FALSE(ServiceStatus::fromJsonLine(line)) << line;
}

TEST(InstallerEvent, PicksCompleteEventLinesInOrder) {
  // The plain text, the status line without an event and the event without progress are passed
  // over, not reported. The first event ends in "\r\n" and the last has no line break at all; both
  // still count. In the last one the second "message" replaces the first, and "more" is ignored.
  const std::string text =
      std::string("plain text\n") +
      R"({"event":"download","progress":10,"message":"正在下载"})"
      "\r\n" +
      STATUS_LINE + "\n" +
      R"({"event":"x","message":"no progress"})"
      "\n" +
      R"({"event":"done","progress":100,"message":"旧","more":1,"message":"完成"})";
  const auto events = InstallerEvent::events(text);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], (InstallerEvent{"download", 10, "正在下载"}));
  EXPECT_EQ(events[1], (InstallerEvent{"done", 100, "完成"}));
  EXPECT_TRUE(InstallerEvent::events("").empty());
}

TEST(InstallerClientError, CommandFailedSentence) {
  const std::string eOut = R"({"event":"a","progress":1,"message":"from stdout"})";
  const std::string eErr = R"({"event":"b","progress":2,"message":"from stderr"})";
  const std::string eEmpty = R"({"event":"c","progress":3,"message":""})";
  struct Case {
    InstallerCommandResult result;
    std::string sentence;
  };
  // An event on stdout goes before one on stderr, even when its message is empty, which gives an
  // empty sentence. Without events the trimmed stderr is used, and if trimming leaves nothing, the
  // fixed sentence with the exit code.
  const Case cases[] = {
      {{eOut, eErr, 3}, "from stdout"},
      {{"", eErr + "\n" + eErr, 3}, "from stderr"},
      {{eEmpty, eErr, 3}, ""},
      {{"", "  word \n", 3}, "word"},
      {{"", " \n ", 3}, "服务命令执行失败（3）"},
      {{"", "", -2}, "服务命令执行失败（-2）"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(InstallerClientError::commandFailed(c.result).errorDescription(), c.sentence);
  }
  EXPECT_EQ(InstallerClientError::missingInstaller("/x/i.sh").errorDescription(),
            "安装器资源不存在：/x/i.sh");
  EXPECT_EQ(InstallerClientError::invalidResponse("状态命令没有返回内容").errorDescription(),
            "无法读取服务状态：状态命令没有返回内容");
}

TEST(ServicePresentationState, FirstRuleThatHoldsDecides) {
  using S = ServicePresentationState;
  // A copy, so the changes below leave the shared constant as it is. Each step sets one more flag
  // and moves the state on by one rule; the second argument outranks them all, for a missing
  // service as for a healthy one.
  ServiceStatus s = ServiceStatus::unavailable;
  EXPECT_EQ(s.host, "0.0.0.0");
  EXPECT_EQ(s.url, "http://127.0.0.1:6176");
  EXPECT_EQ(presentationState(s, true), S::starting);
  EXPECT_EQ(presentationState(s, false), S::notInstalled);
  s.installed = true;
  EXPECT_EQ(presentationState(s, false), S::needsAdoption);
  s.managed = true;
  EXPECT_EQ(presentationState(s, false), S::stopped);
  s.running = true;
  EXPECT_EQ(presentationState(s, false), S::unhealthy);
  s.healthy = true;
  EXPECT_EQ(presentationState(s, false), S::healthy);
  EXPECT_EQ(presentationState(s, true), S::starting);
}

}  // namespace
}  // namespace orvane::vivo_core
