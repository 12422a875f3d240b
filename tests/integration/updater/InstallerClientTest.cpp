/*
 * Runs the installer client against small shell scripts written into a temporary folder and checks
 * what it makes of their output and exit status. The fixture writes a script, hands back a client
 * bound to its path, and the tests call `run` for raw results or `status` for the parsed service
 * state. Failures come back as values, so the tests compare both the kind of error and the text
 * shown for it. The scripts also record their arguments, which lets a test see the command line
 * that `status` builds.
 */
#include <gtest/gtest.h>

#include "OrvaneVivoCore/InstallerClient.hpp"
#include "fixtures/updater/TestKit.hpp"

namespace orvane::updater_test {
namespace {

using vivo_core::InstallerClient;
using vivo_core::InstallerClientError;
using vivo_core::InstallerEvent;
using vivo_core::ServiceStatus;
using Kind = InstallerClientError::Kind;

const std::string STATUS_LINE =
    R"({"installed":true,"managed":true,"running":true,"healthy":true,"autoStart":false,)"
    R"("version":"0.1.10","host":"0.0.0.0","port":6176,"url":"http://127.0.0.1:6176",)"
    R"("installRoot":"/opt/orvane","dataDir":"/var/orvane","logDir":"/var/log/orvane"})";

class InstallerScript : public ::testing::Test {
 protected:
  // A script (without the execute bit) that prints `output` and exits with `status`.
  InstallerClient scriptPrinting(const std::string& output, int status = 0) {
    // The text goes through a file rather than into the script, so quotes, line ends and invalid
    // bytes reach the client without shell quoting.
    writeFile(temp / "output", output);
    // The arguments are saved one per line, and `>` replaces those of the previous run.
    return script("printf '%s\\n' \"$@\" >'" + temp / "arguments" + "'\ncat '" + temp / "output" +
                  "'\nexit " + std::to_string(status) + "\n");
  }
  InstallerClient script(const std::string& body) {
    writeFile(temp / "installer.sh", body);
    // Without the execute bit the script cannot be started directly; it works only when a shell is
    // given its path.
    fs::permissions(temp / "installer.sh", fs::perms::owner_read | fs::perms::owner_write);
    return InstallerClient(temp / "installer.sh");
  }
  // Throws `std::bad_variant_access` when the failure holds another alternative, which fails the
  // test.
  static const InstallerClientError& clientError(const vivo_core::InstallerFailure& failure) {
    return std::get<InstallerClientError>(failure);
  }

  TempFolder temp;
};

TEST_F(InstallerScript, AMissingScriptStartsNothing) {
  // The link itself exists but its target does not, so a check of the directory entry alone would
  // not notice.
  fs::create_symlink(temp / "gone.sh", temp / "dangling.sh");
  for (const std::string& path : {temp / "nothing.sh", temp / "dangling.sh"}) {
    InstallerClient client(path);
    auto ran = client.run({"status"});
    ASSERT_FALSE(ran);
    EXPECT_EQ(clientError(ran.error()).kind(), Kind::missingInstaller);
    EXPECT_EQ(vivo_core::describe(ran.error()), "安装器资源不存在：" + path);
    EXPECT_FALSE(client.status());
  }
}

TEST_F(InstallerScript, RunsTheScriptUnderTheShellWithItsArgumentsUnchanged) {
  // `printf` repeats its format for each value: the argument count first, then the arguments. The
  // empty third argument shows up as `||`.
  auto client = script("printf '%s|' \"$#\" \"$@\"\n");
  auto ran = client.run({"a b", "'q\"", "", "--json"});
  ASSERT_TRUE(ran);
  EXPECT_EQ(ran.value().standardOutput, "4|a b|'q\"||--json|");
  EXPECT_EQ(ran.value().exitCode, 0);
  EXPECT_EQ(client.run({}).value().standardOutput, "0|");
}

TEST_F(InstallerScript, CollectsLargeOutputOnBothStreams) {
  // Each stream carries 1 MiB, more than a pipe normally buffers, so a client that read one stream
  // to its end before the other could hang.
  auto client = script(
      "head -c 1048576 /dev/zero | tr '\\0' a\nhead -c 1048576 /dev/zero | tr '\\0' b >&2\n");
  auto ran = client.run({});
  ASSERT_TRUE(ran);
  EXPECT_EQ(ran.value().standardOutput, std::string(1 << 20, 'a'));
  EXPECT_EQ(ran.value().standardError, std::string(1 << 20, 'b'));
}

TEST_F(InstallerScript, ReadsTheStatusFromTheLastNonEmptyLine) {
  const std::string progress = R"({"event":"check","progress":50,"message":"检查中"})";
  std::string withExtra = STATUS_LINE;
  // Position 1 is just after the opening brace; the result is a valid status with an unknown
  // nested member.
  withExtra.insert(1, R"("extra":{"x":1},)");
  // Earlier progress lines, trailing blank lines with CRLF, a trailing U+2028 and a missing final
  // newline must not hide the status.
  const std::string accepted[] = {
      progress + "\nsome text\n" + STATUS_LINE + "\n",
      STATUS_LINE + "\r\n\r\n\n",
      STATUS_LINE + "\xE2\x80\xA8",
      withExtra,
  };
  for (const auto& output : accepted) {
    auto status = scriptPrinting(output).status();
    ASSERT_TRUE(status) << output;
    EXPECT_EQ(status.value().installRoot, "/opt/orvane");
    EXPECT_TRUE(status.value().healthy);
  }
  EXPECT_EQ(readFile(temp / "arguments"), "status\n--json\n");

  std::string missing = STATUS_LINE;
  // The leading comma goes too, so the line stays valid JSON and only lacks a field.
  missing.erase(missing.find(R"(,"logDir")"), std::string(R"(,"logDir":"/var/log/orvane")").size());
  std::string portText = STATUS_LINE;
  // The first `6176` is the port value, since `url` comes later; the number becomes a string.
  portText.replace(portText.find("6176"), 4, "\"6176\"");
  // Each pair holds the output and the text the error must carry. A line of blanks counts as
  // non-empty and is reported as it is, pretty-printed JSON is judged by its last line `}`, and a
  // stray invalid UTF-8 byte gives the same message as no output.
  const std::pair<std::string, std::string> refused[] = {
      {"", "状态命令没有返回内容"},
      {"\n\r\n\n", "状态命令没有返回内容"},
      {STATUS_LINE + "\n\xFF\n", "状态命令没有返回内容"},
      {"{\n  \"installed\": true\n}\n", "}"},
      {STATUS_LINE + "\n   \n", "   "},
      {missing + "\n", missing},
      {portText, portText},
  };
  for (const auto& [output, carried] : refused) {
    auto status = scriptPrinting(output).status();
    ASSERT_FALSE(status) << output;
    EXPECT_EQ(clientError(status.error()).kind(), Kind::invalidResponse);
    EXPECT_EQ(vivo_core::describe(status.error()), "无法读取服务状态：" + carried);
  }
}

TEST_F(InstallerScript, ANonZeroExitIsAFailureWhateverWasPrinted) {
  // The printed status would be accepted with exit 0; status 3 alone turns it into a failure, with
  // the output kept in the error.
  auto status = scriptPrinting(STATUS_LINE + "\n", 3).status();
  ASSERT_FALSE(status);
  const auto& error = clientError(status.error());
  EXPECT_EQ(error.kind(), Kind::commandFailed);
  EXPECT_EQ(error.result().exitCode, 3);
  EXPECT_EQ(error.result().standardOutput, STATUS_LINE + "\n");
  EXPECT_EQ(error.errorDescription(), "服务命令执行失败（3）");

  // The description comes from the last event on standard error, not from the earlier event or the
  // plain text on standard output.
  auto events = script(R"(echo '{"event":"fetch","progress":10,"message":"正在下载"}' >&2
echo '{"event":"fail","progress":10,"message":"下载失败"}' >&2
echo 'plain text'
exit 4
)")
                    .run({"install"});
  ASSERT_FALSE(events);
  EXPECT_EQ(vivo_core::describe(events.error()), "下载失败");
  EXPECT_EQ(InstallerEvent::events(clientError(events.error()).result().standardError).size(), 2u);

  // The shell kills itself, and the signal number 9 is reported as it is, not as the shell
  // convention 128 + 9 = 137.
  auto killed = script("kill -9 $$\n").run({});
  ASSERT_FALSE(killed);
  EXPECT_EQ(vivo_core::describe(killed.error()), "服务命令执行失败（9）");
}

}  // namespace
}  // namespace orvane::updater_test
