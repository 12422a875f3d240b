// The store side of sessions, password changes, invitations and device
// changes: what each statement leaves behind, what a failure leaves, and
// races between exchanges and revocations.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/time.hpp"
#include "database/accounts.hpp"
#include "database/admin_sessions.hpp"
#include "database/devices.hpp"
#include "database/pairing_store.hpp"
#include "database/tokens.hpp"
#include "job_rows.hpp"
#include "store_test_util.hpp"

namespace orvane::database {
namespace {

using namespace std::chrono_literals;
using namespace blocking;

// Each test gets a new database in its own temporary directory and a clock that stands still until
// the test moves clock_now, so expiry is reached without waiting. Calls go through the store
// functions, and plain SQL then shows which rows they left. Results have two layers: an outer
// error means that the call failed, while a false or empty value inside a good result means that
// it was refused or found nothing. Checks with a leading * look at the inner value. Triggers that
// raise ABORT make a chosen statement fail halfway through an operation.
Timestamp clock_now{};
Timestamp test_clock() { return clock_now; }

class AccessStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The clock is set back for each test, because tests move it forward and would otherwise pass
    // the shift on.
    clock_now = Timestamp{1'714'550'400, 0};  // 2024-05-01T08:00:00Z
    set_clock_for_tests(&test_clock);
  }
  // Takes the test clock out again, so that tests outside this fixture do not keep the frozen
  // time.
  void TearDown() override { set_clock_for_tests(nullptr); }

  testing::TempDir tmp_;
  // Must be declared after tmp_, whose path it needs. Members are destroyed in reverse order, so
  // the database is closed before the directory object goes. It is opened during construction,
  // before SetUp installs the test clock.
  OpenedDatabase store_ = testing::open_or_fail(tmp_.path());
  const Database& db() { return store_.db; }

  // The result is text, so callers compare with "1" and not 1. The default condition is true for
  // every row.
  std::string count(const std::string& table, const std::string& where = "1") {
    return testing::query_one(db(), "SELECT COUNT(*) FROM " + table + " WHERE " + where);
  }

  // Writes the row directly, without an invitation. Extra columns and values must each begin with
  // a comma and match in number, as in ", system_name" with ", 'Pixel'". The device's own id is
  // hashed as its token, which keeps token hashes distinct, and created_at lies one hour before
  // the test clock's start.
  Uuid add_device(const std::string& name, const std::string& extra_columns = "",
                  const std::string& extra_values = "") {
    const Uuid id = new_uuid_v4();
    testing::exec_sql(db(), "INSERT INTO devices (id, name, token_hash, created_at" +
                                extra_columns + ") VALUES ('" + id.to_string() + "', '" + name +
                                "', '" + hash_token(id.to_string()) +
                                "', '2024-05-01T07:00:00+00:00'" + extra_values + ")");
    return id;
  }

  // The values are SQL text and so carry their own quotes. Tests read the jobs back by rowid, that
  // is, in the order of these calls.
  void add_job_of(const Uuid& device, const std::string& kind, const std::string& name) {
    testing::exec_sql(db(),
                      testing::job_insert_sql(new_uuid_v4().to_string(),
                                              {{"submitted_by_kind", "'" + kind + "'"},
                                               {"submitted_by_id", "'" + device.to_string() + "'"},
                                               {"submitted_by_name", "'" + name + "'"}}));
  }

  // Both names are the same, and each call draws a new id and token, so devices made here do not
  // clash with one another.
  blocking::NewDevice new_device(const std::string& name) {
    return {new_uuid_v4(), name, name, "token-" + new_uuid_v4().to_string(), now_utc()};
  }
};

TEST_F(AccessStoreTest, SessionsArePurgedWhenExpiredAndStoredOnlyAsHashes) {
  auto admin = create_first_admin(db(), "Admin", "$argon2id$x");
  ASSERT_TRUE(admin);
  ASSERT_TRUE(*blocking::store_admin_session(db(), "old-token", admin->id, admin->password_hash,
                                             now_utc() + 10s));
  ASSERT_TRUE(*blocking::store_admin_session(db(), "edge-token", admin->id, admin->password_hash,
                                             now_utc() + 20s));
  ASSERT_TRUE(*blocking::store_admin_session(db(), "live-token", admin->id, admin->password_hash,
                                             now_utc() + 1h));

  // The sessions end 10 seconds, 20 seconds and one hour after the start. At 20 seconds the first
  // is past its end and the second is exactly at it.
  clock_now = clock_now + 20s;  // "old" has expired, "edge" expires exactly now
  // A session is valid only while the time is before its expiry, so one that ends now is no longer
  // found.
  EXPECT_FALSE(*find_admin_by_session_token(db(), "edge-token", now_utc()));
  // Storing a session also removes the expired ones, so only the live and the new row are left
  // afterwards.
  ASSERT_TRUE(*blocking::store_admin_session(db(), "new-token", admin->id, admin->password_hash,
                                             now_utc() + 1h));
  EXPECT_EQ(testing::query_column(db(), "SELECT token_hash FROM admin_sessions ORDER BY rowid"),
            (std::vector<std::string>{hash_token("live-token"), hash_token("new-token")}));
  // All four tokens used here contain the word token, so a token stored in the clear would match
  // this pattern.
  EXPECT_EQ(count("admin_sessions", "token_hash LIKE '%token%'"), "0");

  ASSERT_TRUE(blocking::delete_admin_session(db(), "live-token"));
  // Deleting a session that does not exist succeeds as well, so logging out twice is no error.
  ASSERT_TRUE(blocking::delete_admin_session(db(), "never-issued"));
  EXPECT_EQ(count("admin_sessions"), "1");
  EXPECT_TRUE(*find_admin_by_session_token(db(), "new-token", now_utc()));
}

TEST_F(AccessStoreTest, LoginLookupIgnoresAsciiCaseAndRecordsTheTime) {
  auto admin = create_first_admin(db(), "Admin", "$argon2id$x");
  ASSERT_TRUE(admin);
  auto found = blocking::find_admin_by_username(db(), "aDMIN");
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->id, admin->id);
  // An unknown name gives a good result with nothing in it, not an error.
  EXPECT_FALSE(*blocking::find_admin_by_username(db(), "Admin2"));
  ASSERT_TRUE(blocking::record_admin_login(db(), admin->id));
  // Exact equality works because the clock has not moved since the login was recorded.
  EXPECT_EQ((*find_admin_by_id(db(), admin->id))->last_login_at, now_utc());
}

TEST_F(AccessStoreTest, PasswordChangeEndsEverySessionOrChangesNothing) {
  auto admin = create_first_admin(db(), "Admin", "$argon2id$old");
  ASSERT_TRUE(admin);
  // The password hash passed along must be the administrator's current one, otherwise the answer
  // is false and no row is written.
  ASSERT_TRUE(
      *blocking::store_admin_session(db(), "a", admin->id, admin->password_hash, now_utc() + 1h));
  ASSERT_TRUE(
      *blocking::store_admin_session(db(), "b", admin->id, admin->password_hash, now_utc() + 1h));

  // A failing session delete rolls the new hash back too.
  testing::exec_sql(db(),
                    "CREATE TRIGGER refuse BEFORE DELETE ON admin_sessions "
                    "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  // Checked without a *, because the call itself fails here. The old hash and both sessions must
  // still be there, which holds only if the update and the delete share one transaction.
  EXPECT_FALSE(blocking::replace_admin_password(db(), admin->id, "$argon2id$new"));
  EXPECT_EQ(testing::query_one(db(), "SELECT password_hash FROM admins"), "$argon2id$old");
  EXPECT_EQ(count("admin_sessions"), "2");
  testing::exec_sql(db(), "DROP TRIGGER refuse");

  auto replaced = blocking::replace_admin_password(db(), admin->id, "$argon2id$new");
  ASSERT_TRUE(replaced);
  EXPECT_TRUE(*replaced);
  EXPECT_EQ(testing::query_one(db(), "SELECT password_hash FROM admins"), "$argon2id$new");
  EXPECT_EQ(count("admin_sessions"), "0");
  // An unknown administrator is a good result that holds false, unlike the failure above.
  EXPECT_FALSE(*blocking::replace_admin_password(db(), new_uuid_v4(), "$argon2id$x"));

  // A login that verified the old hash opens no session once it has changed.
  EXPECT_FALSE(
      *blocking::store_admin_session(db(), "late", admin->id, "$argon2id$old", now_utc() + 1h));
  EXPECT_EQ(count("admin_sessions"), "0");
  EXPECT_TRUE(
      *blocking::store_admin_session(db(), "next", admin->id, "$argon2id$new", now_utc() + 1h));
  EXPECT_EQ(count("admin_sessions"), "1");
}

TEST_F(AccessStoreTest, InvitationsArePurgedWhenSpent) {
  ASSERT_TRUE(blocking::insert_invitation(db(), "expiring", "http://a", now_utc() + 600s));
  ASSERT_TRUE(blocking::insert_invitation(db(), "exchanged", "http://a", now_utc() + 900s));
  ASSERT_TRUE(blocking::insert_invitation(db(), "live", "http://a", now_utc() + 1200s));
  ASSERT_TRUE(*blocking::exchange_invitation_for_device(db(), "exchanged", new_device("P")));
  // The first invitation now expires exactly at this time. The second has 300 seconds left but has
  // been used, and the third is unused with 600 seconds left.
  clock_now = clock_now + 600s;
  // The purge happens as part of inserting a new invitation, so this call removes the expired and
  // the used one.
  ASSERT_TRUE(blocking::insert_invitation(db(), "newest", "http://b", now_utc() + 600s));
  EXPECT_EQ(testing::query_column(db(), "SELECT code_hash FROM invitations ORDER BY rowid"),
            (std::vector<std::string>{hash_token("live"), hash_token("newest")}));
}

TEST_F(AccessStoreTest, ExchangeIsOneTransactionAndSingleUse) {
  ASSERT_TRUE(
      blocking::insert_invitation(db(), "code-1", "https://print.example", now_utc() + 600s));

  // A device insert that fails leaves the invitation live.
  testing::exec_sql(db(),
                    "CREATE TRIGGER refuse BEFORE INSERT ON devices "
                    "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  EXPECT_FALSE(blocking::exchange_invitation_for_device(db(), "code-1", new_device("Phone")));
  // The failed exchange must not leave the code marked as used, or the phone could not try again
  // with it.
  EXPECT_EQ(count("invitations", "consumed_at IS NULL"), "1");
  testing::exec_sql(db(), "DROP TRIGGER refuse");

  // Kept in a variable because the expected row below is built from its token.
  const auto device = new_device("Phone");
  auto first = blocking::exchange_invitation_for_device(db(), "code-1", device);
  ASSERT_TRUE(first);
  // A successful exchange gives back the server URL stored with the invitation.
  EXPECT_EQ(*first, "https://print.example");
  // In SQL, joining with a NULL gives NULL for the whole text, so the columns that should be NULL
  // are checked by the separate count below.
  EXPECT_EQ(testing::query_one(db(),
                               "SELECT name || '|' || system_name || '|' || enabled || '|' || "
                               "imported || '|' || token_hash || '|' || token_hint || '|' || "
                               "created_at FROM devices"),
            "Phone|Phone|1|0|" + hash_token(device.token) + "|" + make_token_hint(device.token) +
                "|2024-05-01T08:00:00+00:00");
  EXPECT_EQ(count("devices", "remark IS NULL AND last_seen_at IS NULL AND revoked_at IS NULL"),
            "1");
  // A used code and an unknown code give the same empty answer inside a good result, and neither
  // adds a device.
  EXPECT_FALSE(*blocking::exchange_invitation_for_device(db(), "code-1", new_device("Again")));
  EXPECT_FALSE(*blocking::exchange_invitation_for_device(db(), "unknown", new_device("X")));

  // Expiry is strict: an invitation that expires now is spent.
  ASSERT_TRUE(blocking::insert_invitation(db(), "code-2", "http://a", now_utc() + 600s));
  clock_now = clock_now + 600s;
  EXPECT_FALSE(*blocking::exchange_invitation_for_device(db(), "code-2", new_device("Late")));
  EXPECT_EQ(count("devices"), "1");
}

TEST_F(AccessStoreTest, ConcurrentExchangesOfOneCodeMakeOneDevice) {
  ASSERT_TRUE(blocking::insert_invitation(db(), "shared", "http://a", now_utc() + 600s));
  std::atomic<int> won{0};
  std::atomic<int> lost{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    // The index is captured by value, because the loop goes on changing it while the threads run.
    threads.emplace_back([&, i] {
      auto result = blocking::exchange_invitation_for_device(db(), "shared",
                                                             new_device("P" + std::to_string(i)));
      // A failed ASSERT leaves only this lambda. Such a thread counts as neither won nor lost, and
      // the totals below then no longer add up to eight.
      ASSERT_TRUE(result);
      (*result ? won : lost)++;
    });
  }
  // The counters are read only after all threads have ended. The test clock is a plain variable,
  // so it must not be moved while they run.
  for (auto& t : threads) t.join();
  EXPECT_EQ(won.load(), 1);
  // The seven losers must get a good but empty answer, not an error caused by the other writers.
  EXPECT_EQ(lost.load(), 7);
  EXPECT_EQ(count("devices"), "1");
}

TEST_F(AccessStoreTest, LabelsNamesAndTheJobsThatFollowThem) {
  const Uuid with_system = add_device("Pixel", ", system_name", ", 'Pixel'");
  const Uuid without_system = add_device("Old Phone");
  const Uuid other = add_device("Other");
  add_job_of(with_system, "device", "Pixel");
  add_job_of(other, "device", "Other");
  add_job_of(with_system, "admin", "Admin");  // same id, another kind of submitter

  struct Step {
    Uuid device;
    // No value leaves the label as it is, an empty string removes it, and other text sets it.
    std::optional<std::string> label;
    std::optional<bool> enabled;
    const char* name;
    // The text "NULL" is how query_one shows an SQL NULL.
    const char* remark;
    const char* enabled_after;
  };
  // The steps build on one another, so their order matters. The first device is labelled, then
  // only disabled, then loses its label and is enabled again, at which point its name falls back
  // to the system name Pixel.
  const Step steps[] = {
      {with_system, "Front desk", std::nullopt, "Front desk", "Front desk", "1"},
      {with_system, std::nullopt, false, "Front desk", "Front desk", "0"},
      {with_system, "", true, "Pixel", "NULL", "1"},
      {without_system, "Label", std::nullopt, "Label", "Label", "1"},
      {without_system, "", std::nullopt, "Label", "NULL", "1"},  // no system name: name stays
  };
  for (const auto& s : steps) {
    auto done = blocking::update_device_record(db(), s.device, s.label, s.enabled);
    ASSERT_TRUE(done && *done);
    const std::string where = "id = '" + s.device.to_string() + "'";
    EXPECT_EQ(testing::query_one(db(), "SELECT name FROM devices WHERE " + where), s.name);
    EXPECT_EQ(testing::query_one(db(), "SELECT remark FROM devices WHERE " + where), s.remark);
    EXPECT_EQ(testing::query_one(db(), "SELECT enabled FROM devices WHERE " + where),
              s.enabled_after);
  }
  // The first device is called Pixel again by now, and so is its job. The administrator's job
  // carries the same id but must keep its name, so renaming has to match the kind of submitter
  // too.
  EXPECT_EQ(testing::query_column(db(), "SELECT submitted_by_name FROM jobs ORDER BY rowid"),
            (std::vector<std::string>{"Pixel", "Other", "Admin"}));

  // A report renames while there is no remark, and only the system name after.
  ASSERT_TRUE(*blocking::report_device_system_name(db(), with_system, "Tablet A"));
  // The label comes first, so the report that follows changes only system_name and the device
  // stays Kept.
  ASSERT_TRUE(*blocking::update_device_record(db(), other, "Kept", std::nullopt));
  ASSERT_TRUE(*blocking::report_device_system_name(db(), other, "Tablet B"));
  EXPECT_EQ(testing::query_column(db(),
                                  "SELECT name || '/' || system_name FROM devices WHERE id "
                                  "IN (?1, ?2) ORDER BY name",
                                  {with_system.to_string(), other.to_string()}),
            (std::vector<std::string>{"Kept/Tablet B", "Tablet A/Tablet A"}));
  // The first job followed the reported name and the second followed the label, while Tablet B
  // reached no job.
  EXPECT_EQ(testing::query_column(db(), "SELECT submitted_by_name FROM jobs ORDER BY rowid"),
            (std::vector<std::string>{"Tablet A", "Kept", "Admin"}));
}

TEST_F(AccessStoreTest, RevocationIsFinalAndHappensOnce) {
  const Uuid device = add_device("Phone");
  // The source is compared exactly: another case, a shortened word, an empty string and a trailing
  // blank are each refused with an error.
  for (const char* source : {"Device", "admin", "", "administrator "}) {
    auto refused = blocking::revoke_device_record(db(), device, source);
    ASSERT_FALSE(refused) << source;
    EXPECT_EQ(refused.error().message(), "解除来源无效");
  }
  // The refused calls must not have touched the row.
  EXPECT_EQ(count("devices", "revoked_at IS NULL AND enabled = 1"), "1");

  std::atomic<int> won{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      // The threads that come too late get a good result that holds false, so exactly one caller
      // learns that it did the revoking.
      if (*blocking::revoke_device_record(db(), device, "administrator")) ++won;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(won.load(), 1);
  EXPECT_EQ(testing::query_one(db(),
                               "SELECT enabled || '|' || revoked_at || '|' || revoked_by "
                               "FROM devices"),
            "0|2024-05-01T08:00:00+00:00|administrator");
  // Once revoked, a device can be neither revoked again, relabelled, enabled nor renamed. Each
  // attempt answers false, as does revoking an id that does not exist.
  EXPECT_FALSE(*blocking::revoke_device_record(db(), device, "device"));
  EXPECT_FALSE(*blocking::update_device_record(db(), device, "Label", true));
  EXPECT_FALSE(*blocking::report_device_system_name(db(), device, "Name"));
  EXPECT_FALSE(*blocking::revoke_device_record(db(), new_uuid_v4(), "administrator"));
}

TEST_F(AccessStoreTest, DeviceListPutsRevokedLastAndRecentFirst) {
  const Uuid never_seen = add_device("never seen");  // created 07:00
  const Uuid seen_late = add_device("seen late", ", last_seen_at", ", '2024-05-01T09:00:00+00:00'");
  // Its last contact at 10:00 is the latest of all, so sorting by time alone would put it first.
  const Uuid revoked = add_device("revoked", ", last_seen_at, revoked_at",
                                  ", '2024-05-01T10:00:00+00:00', '2024-05-01T10:00:00+00:00'");
  // Created at 07:00 but last seen at 06:00. It must come after the device that was never seen, so
  // the last contact counts when there is one and the creation time only when there is none.
  const Uuid seen_early =
      add_device("seen early", ", last_seen_at", ", '2024-05-01T06:00:00+00:00'");
  auto list = blocking::list_device_records(db());
  ASSERT_TRUE(list);
  std::vector<Uuid> order;
  for (const auto& d : *list) order.push_back(d.id);
  // The times compared are 09:00, 07:00 and 06:00 for the devices still paired, and the revoked
  // one follows whatever its time.
  EXPECT_EQ(order, (std::vector<Uuid>{seen_late, never_seen, seen_early, revoked}));
}

}  // namespace
}  // namespace orvane::database
