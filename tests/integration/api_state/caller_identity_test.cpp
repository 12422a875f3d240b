/*
 * Checks how a request's credential, a bearer value or one of two cookies, is turned into a
 * device, an administrator or nobody. The tests put device or session rows into the store, run the
 * lookup coroutine to its end on their own io_context and compare the identity and, for devices,
 * the stored last-seen time. The answer has two layers: an error says that the credential could
 * not be checked, an empty optional that it names nobody. Tests whose outcome depends on the time
 * fix the clock before the lookup.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "api/api_impl.hpp"
#include "api/caller_lookup.hpp"
#include "main/build_app_state.hpp"
#include "state_fixture.hpp"

namespace orvane::api::testing {
namespace {

using vivo::CallerIdentity;

class CallerIdentityTest : public StoreFixture {
 protected:
  // The base set-up comes first because the build uses its db_ and data_dir_. If the build fails,
  // the fatal assertion keeps the test body from running with a null api_.
  void SetUp() override {
    StoreFixture::SetUp();
    auto built =
        startup::build_app_state(io_.get_executor(), db_, data_dir_, runtime::ServerConfig{},
                                 queue::default_pipeline_services(), {});
    ASSERT_TRUE(built.ok()) << built.error().report();
    state_ = *built;
    api_ = std::make_shared<ApiImpl>(state_);
  }

  // The caller named by the cookie header, none for nobody; the error of a
  // lookup that could not check it.
  Result<std::optional<CallerIdentity>> lookup_cookie(const std::string& cookie_header,
                                                      std::string_view name) {
    vivo::HeaderMap headers;
    headers.add("Cookie", cookie_header);
    const auto jar = vivo::CookieJar::from_headers(headers);
    return run_to_end(io_, api_->caller_from_cookie(jar, name));
  }
  // The header is stored as "Authorization" and asked for in lower case, so these lookups also
  // rely on header names matching regardless of case.
  Result<std::optional<CallerIdentity>> lookup_authorization(const std::string& value) {
    vivo::HeaderMap headers;
    headers.add("Authorization", value);
    return run_to_end(io_, api_->caller_from_bearer(headers, "authorization"));
  }

  // For tests that expect the store to answer. A failed lookup is recorded as a test failure
  // before it becomes nullopt, so it cannot pass unnoticed as "nobody".
  std::optional<CallerIdentity> from_cookie(const std::string& cookie_header,
                                            std::string_view name) {
    auto found = lookup_cookie(cookie_header, name);
    EXPECT_TRUE(found.ok()) << found.error().report();
    return found.ok() ? *found : std::nullopt;
  }
  std::optional<CallerIdentity> from_authorization(const std::string& value) {
    auto found = lookup_authorization(value);
    EXPECT_TRUE(found.ok()) << found.error().report();
    return found.ok() ? *found : std::nullopt;
  }

  // Empty as long as no lookup has recorded the device.
  std::optional<std::string> last_seen(const Uuid& device) {
    return text("SELECT last_seen_at FROM devices WHERE id = ?1", {device.to_string()});
  }

  // Declared first and so destroyed last, after the state and the api built on its executor.
  asio::io_context io_;
  std::shared_ptr<AppState> state_;
  std::shared_ptr<ApiImpl> api_;
};

// The scheme matches in any case, and blanks or tabs may separate and follow the token. A colon, a
// missing separator, a control byte or a non-ASCII byte makes the value name nobody.
TEST_F(CallerIdentityTest, BearerValuesAreReadStrictly) {
  const std::string token = "tok-Abc_123";
  const Uuid device = insert_device(token);
  struct Case {
    std::string value;
    bool accepted;
  };
  const Case cases[] = {
      {"Bearer " + token, true},
      {"Bearer  " + token, true},  // two blanks: the token is trimmed
      {"BEARER " + token, true},
      {"bEaReR\t" + token + " \t", true},
      {"Basic " + token, false},
      {"Bearer:" + token, false},
      {"Bearer: " + token, false},
      {"Bearer" + token, false},
      {"Bearer " + token + "\x7f", false},
      {"Bearer " + token + "\xc3\xa9", false},
      {"Bearer wrong-token", false},
      {"Bearer ", false},
  };
  for (const auto& c : cases) {
    const auto caller = from_authorization(c.value);
    if (c.accepted) {
      EXPECT_EQ(caller, CallerIdentity::device(device)) << c.value;
    } else {
      EXPECT_FALSE(caller.has_value()) << c.value;
    }
  }
  // A request without the header is also nobody, not an error: the dereference needs a successful
  // result.
  EXPECT_FALSE(*run_to_end(io_, api_->caller_from_bearer(vivo::HeaderMap{}, "authorization")));
}

// An unknown token and the token of a disabled device give the same answer, nobody. The disabled
// device's empty last-seen time shows that holding a matching token is not enough to cause the
// write.
TEST_F(CallerIdentityTest, ADeviceTokenMarksTheDeviceSeenAFailedLookupWritesNothing) {
  const Uuid device = insert_device("tok-seen");
  const Uuid disabled = insert_device("tok-off", /*enabled=*/false);
  const Timestamp now{1714552200, 0};
  fix_clock(now);

  EXPECT_FALSE(from_authorization("Bearer tok-unknown"));
  EXPECT_FALSE(from_authorization("Bearer tok-off"));
  EXPECT_FALSE(last_seen(device));
  EXPECT_FALSE(last_seen(disabled));

  EXPECT_EQ(from_authorization("Bearer tok-seen"), CallerIdentity::device(device));
  EXPECT_EQ(last_seen(device), format_store_time(now));
}

// The stored time is renewed once it is at least 60 seconds old: at 59 seconds it stays, at 60 it
// is replaced. In the last case the clock is 60 seconds behind the stored value; a time in the
// future does not count as recent, or the device would keep it until the clock caught up.
TEST_F(CallerIdentityTest, ADeviceSeenLessThanAMinuteAgoIsNotWrittenAgain) {
  const Uuid device = insert_device("tok-busy");
  const Timestamp first{1714552200, 0};
  // (clock of the lookup, last_seen_at stored after it)
  const std::pair<Timestamp, Timestamp> lookups[] = {
      {first, first},
      {first + std::chrono::seconds(59), first},  // a device calling again and again
      {first + std::chrono::seconds(60), first + std::chrono::seconds(60)},
      {first, first},  // the clock went back: written again
  };
  // The cases build on each other, because each starts from the time the one before left in the
  // store. Their order matters.
  for (const auto& [at, stored] : lookups) {
    fix_clock(at);
    EXPECT_EQ(from_authorization("Bearer tok-busy"), CallerIdentity::device(device));
    EXPECT_EQ(last_seen(device), format_store_time(stored)) << format_store_time(at);
  }
}

// A session is live only while its expiry lies strictly after now. The two sessions differ by one
// nanosecond, so the stored expiry must keep that precision for the second to be accepted.
TEST_F(CallerIdentityTest, SessionExpiringExactlyNowIsExpired) {
  const Timestamp now{1714552200, 500'000'000};
  fix_clock(now);
  insert_admin_session("sess-now", now, "first");
  const Uuid live_admin =
      insert_admin_session("sess-live", now + std::chrono::nanoseconds(1), "second");

  EXPECT_FALSE(from_cookie("orvane_admin=sess-now", ADMIN_COOKIE));
  EXPECT_EQ(from_cookie("orvane_admin=sess-live", ADMIN_COOKIE), CallerIdentity::admin(live_admin));
  EXPECT_FALSE(from_cookie("orvane_admin=sess-unknown", ADMIN_COOKIE));
  // A live session token under another cookie name is not found when the admin cookie is asked
  // for.
  EXPECT_FALSE(from_cookie("other=sess-live", ADMIN_COOKIE));
}

TEST_F(CallerIdentityTest, PairAndAdminCookiesAreBothLookedUp) {
  const Timestamp now{1714552200, 0};
  fix_clock(now);
  const Uuid device = insert_device("pair-token");
  const Uuid admin = insert_admin_session("admin-token", now + std::chrono::hours(1));
  // Both cookies travel in one header, so each lookup has to pick its own by name.
  const std::string cookies = "orvane_pair=pair-token; orvane_admin=admin-token";

  // The operation layer asks for both, in this order, and takes the first.
  EXPECT_EQ(from_cookie(cookies, PAIR_COOKIE), CallerIdentity::device(device));
  EXPECT_EQ(from_cookie(cookies, ADMIN_COOKIE), CallerIdentity::admin(admin));
  EXPECT_EQ(last_seen(device), format_store_time(now));
  // A session lookup changes nothing.
  EXPECT_EQ(text("SELECT expires_at FROM admin_sessions"),
            format_store_time(now + std::chrono::hours(1)));
}

TEST_F(CallerIdentityTest, OtherCookieNamesNeverReachTheStore) {
  // A store handle that is not open: any lookup through it would fail loudly.
  EXPECT_FALSE(*identify_by_cookie(database::Database(), "orvane_device", "pair-token"));
  // The name is a known one, but no value came with it. That is a successful lookup of nobody, not
  // an error.
  EXPECT_FALSE(*identify_by_cookie(db_, PAIR_COOKIE, std::nullopt));
  // Cookie names are compared with their case, so this spelling is not the pair cookie.
  EXPECT_FALSE(from_cookie("orvane_pair=", "Orvane_Pair"));
}

// A credential that the store cannot read back is not a wrong one: the
// lookup fails (the request is answered 503), it never names nobody.
TEST_F(CallerIdentityTest, AStoreThatCannotBeReadLeavesTheCredentialUnchecked) {
  insert_device("tok-x");
  // With the tables gone the queries fail while the connection stays open, which sets a store that
  // cannot answer apart from one that answers "no such row".
  exec("DROP TABLE devices");
  exec("DROP TABLE admin_sessions");
  // All three lookups run before the loop starts. They cover the bearer route and both cookies, so
  // each must pass the store's error on.
  for (auto lookup :
       {lookup_authorization("Bearer tok-x"), lookup_cookie("orvane_pair=tok-x", PAIR_COOKIE),
        lookup_cookie("orvane_admin=tok-x", ADMIN_COOKIE)}) {
    ASSERT_FALSE(lookup.ok());
    EXPECT_EQ(lookup.error().kind(), ErrorKind::store_unavailable) << lookup.error().report();
  }
}

// A store that refuses writes (a full disk, another program's write lock)
// still names the device: its last-seen time is only left as it was, with
// one warning however many requests meet it.
TEST_F(CallerIdentityTest, AStoreThatRefusesWritesStillNamesTheDevice) {
  const Uuid device = insert_device("tok-w");
  exec("PRAGMA query_only = ON");
  // Every round finds the last-seen time still empty and so has reason to write it; three refusals
  // must leave a single warning.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(from_authorization("Bearer tok-w"), CallerIdentity::device(device));
  }
  exec("PRAGMA query_only = OFF");
  EXPECT_FALSE(last_seen(device));
  EXPECT_EQ(std::count_if(log_lines_.begin(), log_lines_.end(),
                          [](const std::string& line) {
                            return line.find("无法记录配对设备的最近使用时间") != std::string::npos;
                          }),
            1);

  // Another connection's write transaction is not waited for.
  auto other = database::Connection::open((dir_ / "data" / database::DATABASE_FILE_NAME).string());
  ASSERT_TRUE(other.ok()) << other.error().report();
  // BEGIN IMMEDIATE takes SQLite's write lock at once. The lookup can still read the device, but
  // its own write finds the store busy.
  ASSERT_TRUE(other->exec_batch("BEGIN IMMEDIATE").ok());
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(from_authorization("Bearer tok-w"), CallerIdentity::device(device));
  // Waiting out the busy timeout would take at least twice this limit, so staying below it shows
  // that the write was given up early.
  EXPECT_LT(std::chrono::steady_clock::now() - asked,
            std::chrono::milliseconds(database::BUSY_TIMEOUT_MS / 2));
  ASSERT_TRUE(other->exec_batch("ROLLBACK").ok());
  EXPECT_FALSE(last_seen(device));
  // A write that was refused does not count as done: the next lookup after the lock is released
  // records the device.
  EXPECT_TRUE(from_authorization("Bearer tok-w"));
  EXPECT_TRUE(last_seen(device));
}

}  // namespace
}  // namespace orvane::api::testing
