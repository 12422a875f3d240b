#include <gtest/gtest.h>

#include "api/system/settings_patch.hpp"

namespace orvane::api {
namespace {

TEST(SettingsPatch, MergesTrimmedMembersAndLeavesTheRest) {
  database::Settings settings;
  settings.server_name = "Office";
  settings.printer_display_names = {{"Keep", "保留"}, {"Drop", "删除"}};
  const database::Settings before = settings;

  vivo::SettingsPatch patch;
  patch.server_display_name = "  前台  ";
  patch.printer_display_names = std::map<std::string, std::string>{
      {"Drop", " \u3000 "}, {"New_1", " 新的 "}, {"Missing", "  "}};
  patch.printer = " Office_A\t";
  patch.media = " Letter ";
  patch.sides = model::Sides::one_sided;
  patch.copies = 3;
  patch.public_url = " https://h.example/// ";
  patch.wps_cli_path = " /opt/wps ";
  ASSERT_TRUE(merge_settings_patch(settings, patch).ok());

  EXPECT_EQ(settings.server_display_name, "前台");
  EXPECT_EQ(settings.printer_display_names,
            (std::map<std::string, std::string>{{"Keep", "保留"}, {"New_1", "新的"}}));
  EXPECT_EQ(settings.printer, "Office_A");
  EXPECT_EQ(settings.media, "Letter");
  EXPECT_EQ(settings.sides, "one-sided");
  EXPECT_EQ(settings.copies, 3);
  EXPECT_EQ(settings.public_url, "https://h.example");
  EXPECT_EQ(settings.wps_cli_path, "/opt/wps");
  // Members the patch does not hold keep their values.
  EXPECT_EQ(settings.server_name, before.server_name);
  EXPECT_EQ(settings.fit_to_page, before.fit_to_page);
  EXPECT_EQ(settings.color, before.color);
  EXPECT_EQ(settings.auto_print, before.auto_print);
  EXPECT_EQ(settings.max_upload_mb, before.max_upload_mb);

  for (const char* cleared : {"", "/", " / "}) {
    vivo::SettingsPatch url;
    url.public_url = cleared;
    ASSERT_TRUE(merge_settings_patch(settings, url).ok());
    EXPECT_EQ(settings.public_url, "") << cleared;
  }
}

TEST(SettingsPatch, RefusesABadDisplayNameKey) {
  for (std::string key :
       {std::string("with space"), std::string(), std::string(128, 'a'), std::string("打印机")}) {
    database::Settings settings;
    vivo::SettingsPatch patch;
    patch.printer_display_names = std::map<std::string, std::string>{{"Good", "x"}, {key, "y"}};
    const auto merged = merge_settings_patch(settings, patch);
    ASSERT_FALSE(merged.ok()) << key;
    EXPECT_EQ(merged.error().message(), "打印机名称无效");
  }
}

TEST(SettingsPatch, OnlyTheAdministratorMayTouchNamesThePublicAddressAndTheWpsPath) {
  struct Case {
    const char* name;
    vivo::SettingsPatch patch;
    bool needs_admin;
  };
  const auto with = [](auto member, auto value) {
    vivo::SettingsPatch patch;
    patch.*member = value;
    return patch;
  };
  const Case cases[] = {
      {"print defaults", with(&vivo::SettingsPatch::copies, std::uint8_t{2}), false},
      {"nothing", vivo::SettingsPatch{}, false},
      {"server name", with(&vivo::SettingsPatch::server_display_name, std::string()), true},
      {"printer names",
       with(&vivo::SettingsPatch::printer_display_names, std::map<std::string, std::string>{}),
       true},
      {"public address", with(&vivo::SettingsPatch::public_url, std::string()), true},
      {"wps path", with(&vivo::SettingsPatch::wps_cli_path, std::string()), true},
  };
  for (const auto& c : cases) EXPECT_EQ(patch_needs_admin(c.patch), c.needs_admin) << c.name;
}

}  // namespace
}  // namespace orvane::api
