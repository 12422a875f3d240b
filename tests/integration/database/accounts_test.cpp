// Administrators, sessions and paired devices.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/time.hpp"
#include "database/accounts.hpp"
#include "database/devices.hpp"
#include "database/tokens.hpp"
#include "store_test_util.hpp"

namespace orvane::database {
namespace {

// Runs the account calls against a real database, which each test opens anew through its own
// fixture object. Rows come in either through the calls under test or as raw SQL, and the outcome
// is read back both from the returned records and straight from the tables. The results have two
// layers: the outer one says whether the call worked, the inner one whether a row was found, and
// the tests check them apart. Later steps in a test build on the rows left by earlier ones, so
// their order matters.
class AccountsTest : public ::testing::Test {
 protected:
  // Declared before store_ because members are built in this order and destroyed in reverse: the
  // directory must exist before the database opens in it and must outlast it.
  testing::TempDir tmp_;
  OpenedDatabase store_ = testing::open_or_fail(tmp_.path());
  const Database& db() { return store_.db; }

  // Extra columns and values are appended as they are, so each string must start with its own
  // comma. All arguments are pasted into the SQL, so a single quote inside one would break the
  // statement.
  void add_device(const std::string& id, const std::string& token,
                  const std::string& extra_columns = "", const std::string& extra_values = "") {
    // The row holds the hash and the hint but not the token itself. Columns left out here, such as
    // enabled and last_seen_at, take what the schema gives them.
    testing::exec_sql(db(), "INSERT INTO devices (id, name, token_hash, token_hint, created_at" +
                                extra_columns + ") VALUES ('" + id + "', 'Phone', '" +
                                hash_token(token) + "', '" + make_token_hint(token) +
                                "', '2024-05-01T08:00:00+00:00'" + extra_values + ")");
  }
};

// Has to be a well-formed UUID, since the tests dereference parse_uuid(DEVICE) without a check.
constexpr const char* DEVICE = "11111111-1111-4111-8111-111111111111";

TEST_F(AccountsTest, FirstAdminIsCreatedOnceEvenWhenRacing) {
  auto exists = blocking::admin_exists(db());
  ASSERT_TRUE(exists);
  EXPECT_FALSE(*exists);

  // Atomic because four threads count at once; gtest checks wait until the threads have ended.
  std::atomic<int> created{0}, refused{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    // The index is captured by value; by reference, a thread could read it after the loop had
    // moved on.
    threads.emplace_back([&, i] {
      // The names differ, so a clash of usernames cannot be the cause of a refusal.
      auto admin =
          blocking::create_first_admin(db(), "admin" + std::to_string(i), "$argon2id$v=19$x");
      if (admin) {
        // An error with another message, such as a busy database, raises neither counter and so
        // makes the 1 and 3 below fail.
        ++created;
      } else if (admin.error().message() == "管理员已经初始化") {
        ++refused;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(created, 1);
  EXPECT_EQ(refused, 3);
  EXPECT_EQ(testing::query_one(db(), "SELECT count(*) FROM admins"), "1");
  exists = blocking::admin_exists(db());
  ASSERT_TRUE(exists);
  EXPECT_TRUE(*exists);
}

TEST_F(AccountsTest, AdminIsFoundByIdAndByLiveSession) {
  auto admin = blocking::create_first_admin(db(), "Admin", "$argon2id$v=19$hash");
  ASSERT_TRUE(admin);
  auto found = blocking::find_admin_by_id(db(), admin->id);
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->username, "Admin");
  // Compared in the store's text form, so digits which that form does not carry cannot make the
  // two times differ.
  EXPECT_EQ(format_store_time((*found)->created_at), format_store_time(admin->created_at));
  EXPECT_FALSE((*found)->last_login_at);

  // Usernames are unique without regard to ASCII case.
  testing::exec_sql(db(), "DELETE FROM admins");
  // Accepted again because the table was just emptied: what counts is whether an administrator
  // exists now.
  ASSERT_TRUE(blocking::create_first_admin(db(), "Admin", "h"));
  {
    // The block ends the life of the lock before the calls below use the same database.
    auto lock = blocking::lock_database(db());
    ASSERT_TRUE(lock);
    // Raw SQL goes round create_first_admin, which would refuse a second administrator under any
    // name. With a new id, the username is what clashes here.
    EXPECT_FALSE(
        (*lock)->execute("INSERT INTO admins(id, username, password_hash, created_at) "
                         "VALUES('22222222-2222-4222-8222-222222222222', 'ADMIN', 'h', "
                         "'2024-01-01T00:00:00+00:00')"));
  }

  const auto id = testing::query_one(db(), "SELECT id FROM admins");
  const Timestamp now = *parse_rfc3339("2024-05-01T08:00:00Z");
  // The two sessions differ in their last column by one millisecond: with now at 08:00:00, "live"
  // ends at 08:00:00.001 and "edge" at exactly now, which already counts as over. The values
  // depend on the column order of the table, since no columns are named.
  testing::exec_sql(db(), "INSERT INTO admin_sessions VALUES ('" + hash_token("live") + "', '" +
                              id +
                              "', '2024-05-01T00:00:00+00:00', '2024-05-01T08:00:00.001+00:00');"
                              "INSERT INTO admin_sessions VALUES ('" +
                              hash_token("edge") + "', '" + id +
                              "', '2024-05-01T00:00:00+00:00', '2024-05-01T08:00:00+00:00')");
  auto live = blocking::find_admin_by_session_token(db(), "live", now);
  ASSERT_TRUE(live && *live);
  EXPECT_EQ((*live)->id.to_string(), id);
  for (const auto* token : {"edge", "unknown"}) {
    auto none = blocking::find_admin_by_session_token(db(), token, now);
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none) << token;
  }
}

TEST_F(AccountsTest, DeviceTokenLookupMarksSeenAndRefusesRevokedOrDisabled) {
  add_device(DEVICE, "token-1");
  auto first = blocking::find_device_by_token(db(), "token-1");
  ASSERT_TRUE(first && *first) << (first ? "" : first.error().message());
  // The record shows the row as it was before this lookup marked it; the mark appears in the
  // result of the second lookup.
  EXPECT_FALSE((*first)->last_seen_at);
  EXPECT_EQ((*first)->token_hint, "oken-1");
  auto second = blocking::find_device_by_token(db(), "token-1");
  ASSERT_TRUE(second && *second);
  ASSERT_TRUE((*second)->last_seen_at);
  const auto seen = testing::query_one(db(), "SELECT last_seen_at FROM devices");
  // The second record carries the time set by the first lookup, while the row may already hold a
  // later one. Comparing text works because both are UTC in one format.
  EXPECT_EQ(format_store_time(*(*second)->last_seen_at) <= seen, true);

  // The revoked case sets enabled to 1, so that the revocation alone must cause the refusal.
  for (const auto* change : {"enabled = 0",
                             "revoked_at = '2024-05-02T00:00:00+00:00', "
                             "revoked_by = 'administrator', enabled = 1"}) {
    // The first UPDATE undoes the previous case and clears last_seen_at, so a mark left by a
    // refused lookup would show.
    testing::exec_sql(db(),
                      "UPDATE devices SET last_seen_at = NULL, enabled = 1, revoked_at = "
                      "NULL; UPDATE devices SET " +
                          std::string(change));
    auto refused = blocking::find_device_by_token(db(), "token-1");
    ASSERT_TRUE(refused);
    EXPECT_FALSE(*refused) << change;
    EXPECT_EQ(testing::query_one(db(), "SELECT ifnull(last_seen_at, 'NULL') FROM devices"), "NULL");
  }
  // Found by id whatever its state.
  auto by_id = blocking::find_device_by_id(db(), *parse_uuid(DEVICE));
  // The last case of the loop left the device revoked, and that is the state read here.
  ASSERT_TRUE(by_id && *by_id);
  EXPECT_EQ((*by_id)->revoked_by, "administrator");
  auto unknown = blocking::find_device_by_token(db(), "other");
  ASSERT_TRUE(unknown);
  EXPECT_FALSE(*unknown);
}

TEST_F(AccountsTest, UnreadableDeviceRowFailsEveryLookup) {
  add_device(DEVICE, "token-1");
  testing::exec_sql(db(), "UPDATE devices SET created_at = 'last tuesday'");
  // The result itself is an error here, unlike the successful but empty result for an unknown
  // token.
  EXPECT_FALSE(blocking::find_device_by_token(db(), "token-1"));
  EXPECT_FALSE(blocking::find_device_by_id(db(), *parse_uuid(DEVICE)));
  // The failed token lookup must not leave the device marked as seen.
  EXPECT_EQ(testing::query_one(db(), "SELECT ifnull(last_seen_at, 'NULL') FROM devices"), "NULL");
}

}  // namespace
}  // namespace orvane::database
