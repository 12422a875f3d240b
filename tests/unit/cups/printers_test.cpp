// Printer listing, printer states and capabilities: parsing of the CUPS
// tools' output, and the operations over a scripted command runner.
#include "cups/printers.hpp"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cups/capabilities.hpp"
#include "support/run_sync.hpp"

namespace orvane::cups {
namespace {

using orvane::testing::run_sync;
using process::CommandOutput;
using process::CommandResult;
using process::CommandSpec;

// A runner that answers from a script and records what it was asked to run.
struct ScriptedRunner {
  std::vector<CommandSpec> calls;
  std::map<std::string, CommandResult> answers;  // by "program arg1 arg2"

  process::CommandRunner runner() {
    return [this](CommandSpec spec) -> boost::asio::awaitable<CommandResult> {
      std::string key = spec.program.string();
      for (const auto& arg : spec.args) key += " " + arg;
      calls.push_back(std::move(spec));
      auto it = answers.find(key);
      if (it == answers.end()) co_return Error("unexpected command " + key);
      co_return it->second;
    };
  }
};

CommandOutput output(std::string out, bool success = true) {
  return CommandOutput{std::move(out), "", success};
}

TEST(PrinterNames, ParsesLinesInOrder) {
  EXPECT_EQ(parse_printer_names("HP\n\n  Canon_2 \r\n"),
            (std::vector<std::string>{"HP", "Canon_2"}));
  EXPECT_TRUE(parse_printer_names("").empty());
}

TEST(PrinterStates, StateComesFromTheFirstLineMentioningTheName) {
  // Captured from "lpstat -p" (LANG=C, CUPS 2.4) and extended by hand.
  const std::string lpstat_p =
      "printer HP_Color now printing HP_Color-17.  enabled since Tue 12 Mar 2024 10:00:00 AM\n"
      "printer Canon is idle.  enabled since Tue 12 Mar 2024 10:00:00 AM\n"
      "printer Epson disabled since Tue 12 Mar 2024 10:00:00 AM -\n"
      "\treason unknown\n"
      "printer Lab_PROCESSING is Processing something\n"
      "printer Mixed is processing but disabled\n"
      "printer Stopped_Lab is idle.\n";
  const std::vector<std::string> names = {
      "HP", "HP_Color", "Canon", "Epson", "Lab_PROCESSING", "Mixed", "Stopped_Lab", "Ghost"};
  const auto printers =
      printers_from_lpstat(names, lpstat_p, "Canon", {{"Canon", "前台打印机"}, {"Nope", "x"}});
  ASSERT_EQ(printers.size(), names.size());

  struct Expect {
    const char* state;
    bool online;
  };
  const Expect expected[] = {{"printing", true}, {"printing", true}, {"idle", true},
                             {"stopped", false}, {"printing", true}, {"stopped", false},
                             {"stopped", false}, {"idle", true}};
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(printers[i].name, names[i]);
    EXPECT_EQ(printers[i].state, expected[i].state) << names[i];
    EXPECT_EQ(printers[i].online, expected[i].online) << names[i];
  }
  // HP takes HP_Color's line: the first line holding the name as a substring.
  EXPECT_EQ(printers[0].state_message, printers[1].state_message);
  EXPECT_EQ(printers[2].display_name, "前台打印机");
  EXPECT_TRUE(printers[2].is_default);
  EXPECT_FALSE(printers[1].is_default);
  EXPECT_FALSE(printers[1].display_name.has_value());
  // Lines of the English CUPS (two spaces after the point) get the Chinese
  // headline; a date in a form other than lpstat's own stays as text.
  EXPECT_EQ(printers[2].state_message, "打印机 Canon 闲置\n启用时间：Tue 12 Mar 2024 10:00:00 AM");
  // A printer that no line mentions has no message.
  EXPECT_FALSE(printers[7].state_message.has_value());
}

TEST(PrinterStateMessage, Table) {
  struct Case {
    const char* line;
    const char* name;
    const char* expected;
  };
  const Case cases[] = {
      {"printer HP_M110 is idle. enabled since Tue Mar 12 10:00:00 2024", "HP_M110",
       "打印机 HP_M110 闲置\n启用时间：2024年3月12日 10:00:00"},
      // lpstat prints two spaces after the point; any run of spaces will do.
      {"  printer HP_M110 is idle.  enabled since Tue Mar 12 10:00:00 2024  ", "HP_M110",
       "打印机 HP_M110 闲置\n启用时间：2024年3月12日 10:00:00"},
      {"printer HP is stopped.    enabled since Tue Mar 12 10:00:00 2024", "HP",
       "打印机 HP 已停用\n启用时间：2024年3月12日 10:00:00"},
      {"printer HP is now printing HP-12,  enabled since Tue Mar 12 10:00:00 2024", "HP",
       "printer HP is now printing HP-12\n启用时间：2024年3月12日 10:00:00"},
      {"printer HP is idle.  enabled since", "HP", "printer HP is idle.  enabled since"},
      {"printer HP is idle.enabled since Tue Mar 12 10:00:00 2024", "HP",
       "printer HP is idle.enabled since Tue Mar 12 10:00:00 2024"},
      {"printer HP is idle.\tenabled since Tue Mar 12 10:00:00 2024", "HP",
       "printer HP is idle.\tenabled since Tue Mar 12 10:00:00 2024"},
      {"printer HP is idle  enabled since Tue Mar 12 10:00:00 2024", "HP",
       "printer HP is idle  enabled since Tue Mar 12 10:00:00 2024"},
      {"打印机HP_M110闲置，启用时间：Tue Mar 12 10:00:00 2024", "HP_M110",
       "打印机 HP_M110 闲置\n启用时间：2024年3月12日 10:00:00"},
      {"打印机HP_M110，启用时间始于Tue Mar 12 10:00:00 2024", "HP_M110",
       "打印机 HP_M110\n启用时间：2024年3月12日 10:00:00"},
      {"printer HP is now printing HP-12, enabled since Tue Mar 12 10:00:00 2024", "HP",
       "printer HP is now printing HP-12\n启用时间：2024年3月12日 10:00:00"},
      {"PRINTER hp IS Disabled.., enabled since tue MAR  5 09:07:03 2024", "HP",
       "打印机 HP 已停用\n启用时间：2024年3月5日 09:07:03"},
      {"printer HP is processing. enabled since Tue Mar 5 9:7:3 2024", "HP",
       "打印机 HP 正在打印\n启用时间：2024年3月5日 09:07:03"},
      {"printer HP is idle. enabled since Mon Mar 12 10:00:00 2024", "HP",
       "打印机 HP 闲置\n启用时间：Mon Mar 12 10:00:00 2024"},
      {"printer HP is idle. enabled since Tue  Mar  12   10:00:00 2024 CET", "HP",
       "打印机 HP 闲置\n启用时间：Tue Mar 12 10:00:00 2024 CET"},
      {"printer HP is idle. enabled since 2024年3月12日", "HP",
       "打印机 HP 闲置\n启用时间：2024年3月12日"},
      {"printer HP is idle. enabled since Thu Feb 30 10:00:00 2024", "HP",
       "打印机 HP 闲置\n启用时间：Thu Feb 30 10:00:00 2024"},
      {"printer HP is idle. enabled since ", "HP", "printer HP is idle. enabled since"},
      {"printer HP is idle. enabled since x", "HP", "打印机 HP 闲置\n启用时间：x"},
      {"打印机HP_M110 已停用。，启用时间：Tue Mar 12 10:00:00 2024", "HP_M110",
       "打印机 HP_M110 已停用\n启用时间：2024年3月12日 10:00:00"},
      {"something else entirely", "HP", "something else entirely"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(printer_state_message(c.line, c.name), c.expected) << c.line;
  }
}

TEST(ValidatePrinterName, Rule) {
  for (const std::string& good : std::vector<std::string>{"HP", "a.b_c-d", std::string(127, 'x')}) {
    EXPECT_TRUE(validate_printer_name(good)) << good;
  }
  for (const std::string& bad :
       std::vector<std::string>{"", "HP M110", "打印机", "a/b", std::string(128, 'x')}) {
    auto status = validate_printer_name(bad);
    ASSERT_FALSE(status) << bad;
    EXPECT_EQ(status.error().message(), "打印机名称无效");
  }
}

TEST(ListPrinterStates, RunsLpstatTwiceAndToleratesAFailedStateRun) {
  ScriptedRunner script;
  script.answers.emplace("/usr/bin/lpstat -e", output("HP\nCanon\n"));
  script.answers.emplace("/usr/bin/lpstat -p", Error("/usr/bin/lpstat 执行超时"));
  auto printers = run_sync(list_printer_states("HP", {}, script.runner()));
  ASSERT_TRUE(printers) << printers.error().message();
  ASSERT_EQ(printers->size(), 2u);
  for (const auto& p : *printers) {
    EXPECT_EQ(p.state, "idle");
    EXPECT_TRUE(p.online);
    EXPECT_FALSE(p.state_message.has_value());
  }
  ASSERT_EQ(script.calls.size(), 2u);
  EXPECT_EQ(script.calls[0].timeout, std::chrono::seconds(10));
  EXPECT_FALSE(script.calls[0].allow_failure);
  EXPECT_TRUE(script.calls[1].allow_failure);

  // A non-zero exit of "-p" still gives its output.
  script.answers.insert_or_assign("/usr/bin/lpstat -p",
                                  output("printer Canon disabled since x", false));
  printers = run_sync(list_printer_states("HP", {}, script.runner()));
  ASSERT_TRUE(printers);
  EXPECT_EQ((*printers)[1].state, "stopped");

  // A failed listing is the operation's error, unchanged.
  script.answers.insert_or_assign("/usr/bin/lpstat -e", Error("lpstat: No destinations added."));
  printers = run_sync(list_printer_states("HP", {}, script.runner()));
  ASSERT_FALSE(printers);
  EXPECT_EQ(printers.error().message(), "lpstat: No destinations added.");
}

TEST(Capabilities, ParsesTheListing) {
  const std::string listing =
      // Captured from "lpoptions -p Test_Printer -l" (CUPS 2.4, sample generic.ppd).
      "PageSize/Media Size: *Letter Legal Executive Tabloid A3 A4 A5 B5 EnvISOB5 Env10 EnvC5 "
      "EnvDL EnvMonarch\n"
      "Resolution/Resolution: 150dpi *300dpi 600dpi\n"
      "InputSlot/Media Source: *Default Upper Lower\n"
      "Duplex/2-Sided Printing: *None DuplexNoTumble DuplexTumble\n"
      // Edge cases.
      "Resolution/Output/Quality: 300dpi *600dpi\n"
      "NoSlash: a b\n"
      "no colon at all / here\n"
      " Spaced/Label: x\n"
      "/Empty key: x\n"
      "Stars/Stars: **A4 * B\n"
      "ColorModel/Color Mode:\n"
      "Tabs/Tabs:\tone\t*two  \r\n";
  const auto caps = parse_printer_capabilities(listing);
  auto find = [&](std::string_view key) -> const std::vector<CapabilityChoice>* {
    for (const auto& [k, v] : caps) {
      if (k == key) return &v;
    }
    return nullptr;
  };
  std::vector<std::string> keys;
  for (const auto& [k, v] : caps) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"PageSize", "Resolution", "InputSlot", "Duplex",
                                            "Stars", "ColorModel", "Tabs"}));
  ASSERT_NE(find("PageSize"), nullptr);
  EXPECT_EQ(find("PageSize")->size(), 13u);
  EXPECT_EQ((*find("PageSize"))[0], (CapabilityChoice{"Letter", true}));
  EXPECT_EQ((*find("PageSize"))[5], (CapabilityChoice{"A4", false}));
  EXPECT_EQ(*find("Duplex"),
            (std::vector<CapabilityChoice>{
                {"None", true}, {"DuplexNoTumble", false}, {"DuplexTumble", false}}));
  // The later line of the same key wins.
  EXPECT_EQ(*find("Resolution"),
            (std::vector<CapabilityChoice>{{"300dpi", false}, {"600dpi", true}}));
  EXPECT_EQ(*find("Stars"),
            (std::vector<CapabilityChoice>{{"A4", true}, {"", true}, {"B", false}}));
  EXPECT_TRUE(find("ColorModel")->empty());
  EXPECT_EQ(*find("Tabs"), (std::vector<CapabilityChoice>{{"one", false}, {"two", true}}));
}

TEST(Capabilities, ChecksTheNameAndTheListBeforeRunningLpoptions) {
  ScriptedRunner script;
  script.answers.emplace("/usr/bin/lpstat -e", output("HP\n"));
  script.answers.emplace("/usr/bin/lpoptions -p HP -l", output("PageSize/Media Size: *A4 Letter"));

  auto bad = run_sync(read_printer_capabilities("bad name", script.runner()));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "打印机名称无效");
  EXPECT_TRUE(script.calls.empty());

  auto missing = run_sync(read_printer_capabilities("Canon", script.runner()));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "所选打印机不存在");
  EXPECT_EQ(script.calls.size(), 1u);

  auto caps = run_sync(read_printer_capabilities("HP", script.runner()));
  ASSERT_TRUE(caps);
  ASSERT_EQ(caps->size(), 1u);
  EXPECT_EQ(script.calls.back().args, (std::vector<std::string>{"-p", "HP", "-l"}));
  EXPECT_EQ(script.calls.back().timeout, std::chrono::seconds(10));
}

}  // namespace
}  // namespace orvane::cups
