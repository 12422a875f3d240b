// Reading and writing the settings row.
#include <gtest/gtest.h>

#include "database/settings.hpp"
#include "store_test_util.hpp"

namespace orvane::database {
namespace {

// Saves the settings row into a real database in a temporary folder, then loads it back, in some
// tests after raw SQL has changed or deleted it. The folder is declared before the store because
// members are built in that order and destroyed in reverse: the store opens inside the folder and
// is gone before the folder is removed.
class SettingsStoreTest : public ::testing::Test {
 protected:
  testing::TempDir tmp_;
  OpenedDatabase store_ = testing::open_or_fail(tmp_.path());
  const Database& db() { return store_.db; }

  // The lock ends with this call, so a test holds none when it goes on to load. A failed lock is
  // returned as a failed save.
  Status save(const Settings& s) {
    auto lock = blocking::lock_database(db());
    if (!lock) return std::move(lock).error();
    return blocking::save_settings(**lock, s);
  }
};

TEST_F(SettingsStoreTest, SaveAndLoadRoundTrip) {
  Settings s = default_settings();
  s.server_display_name = "三楼打印";
  s.printer_display_names = {{"Office_Laser", "激光 \"A\" {}"}, {"Canon", "Canon\\G"}};
  s.copies = 3;
  s.max_upload_mb = 1024;
  s.auto_print = false;
  s.public_url = "https://print.example.org";
  s.wps_cli_path = "";
  ASSERT_TRUE(save(s));
  auto loaded = blocking::load_settings(db());
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(*loaded, s);
  // Pins the stored text: compact JSON, with Canon first although Office_Laser was given first.
  EXPECT_EQ(testing::query_one(db(), "SELECT printer_display_names FROM settings"),
            R"({"Canon":"Canon\\G","Office_Laser":"激光 \"A\" {}"})");
  EXPECT_EQ(testing::query_one(db(), "SELECT count(*) FROM settings"), "1");
}

TEST_F(SettingsStoreTest, StoredValuesOutsideTheirFieldsFailTheRead) {
  struct Case {
    std::string update;
    bool ok;
  };
  // Limits are tried from both sides: 65535 loads, 65536 does not. The names must be a JSON object
  // of strings; blanks around it pass, trailing text does not. x'41' is a blob, not text.
  const std::vector<Case> cases = {
      {"copies = 300", false},
      {"copies = -1", false},
      {"copies = 0", true},
      {"max_upload_mb = 65536", false},
      {"max_upload_mb = 65535", true},
      {"printer_display_names = '[]'", false},
      {"printer_display_names = '{\"a\": 1}'", false},
      {"printer_display_names = ' {\"a\": \"b\"} '", true},
      {"printer_display_names = '{\"a\": \"b\"} x'", false},
      {"fit_to_page = 'yes'", false},
      {"media = x'41'", false},
  };
  for (const auto& c : cases) {
    testing::exec_sql(db(), "DELETE FROM settings");
    ASSERT_TRUE(save(default_settings()));
    testing::exec_sql(db(), "UPDATE settings SET " + c.update);
    EXPECT_EQ(static_cast<bool>(blocking::load_settings(db())), c.ok) << c.update;
  }
  // A missing row is an error, not a set of defaults.
  testing::exec_sql(db(), "DELETE FROM settings");
  auto missing = blocking::load_settings(db());
  ASSERT_FALSE(missing);
}

// One https address is enough, stored or passed in: with http stored, a passed https gives true, a
// passed http or none gives false.
TEST_F(SettingsStoreTest, PublicUrlIsHttps) {
  Settings s = default_settings();
  s.public_url = "http://lan.example";
  ASSERT_TRUE(save(s));
  EXPECT_TRUE(blocking::public_url_is_https(db(), std::string("https://x.example")));
  EXPECT_FALSE(blocking::public_url_is_https(db(), std::string("http://x.example")));
  EXPECT_FALSE(blocking::public_url_is_https(db(), std::nullopt));
  s.public_url = "https://print.example";
  ASSERT_TRUE(save(s));
  EXPECT_TRUE(blocking::public_url_is_https(db(), std::string("http://x.example")));
  s.public_url = "HTTPS://print.example";  // valid, but not https by the byte test
  ASSERT_TRUE(validate_settings(s));
  ASSERT_TRUE(save(s));
  EXPECT_FALSE(blocking::public_url_is_https(db(), std::nullopt));
  testing::exec_sql(db(), "DELETE FROM settings");
  EXPECT_FALSE(blocking::public_url_is_https(db(), std::nullopt));
}

}  // namespace
}  // namespace orvane::database
