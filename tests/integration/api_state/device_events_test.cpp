// Every change of a paired device publishes exactly one "device" event
// ({"at": now}); answers that change nothing publish none.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <regex>

#include "api/api_impl.hpp"
#include "auth/random_token.hpp"
#include "database/pairing_store.hpp"
#include "main/build_app_state.hpp"
#include "state_fixture.hpp"

namespace orvane::api::testing {
namespace {

using vivo::CallerIdentity;

// The receiver belongs to one test and is read only through device_events(), so a count covers
// exactly the calls made since the previous one.
class DeviceEventsTest : public StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    auto built =
        startup::build_app_state(io_.get_executor(), db_, data_dir_, runtime::ServerConfig{},
                                 queue::default_pipeline_services(), {});
    ASSERT_TRUE(built.ok()) << built.error().report();
    state_ = *built;
    api_ = std::make_shared<ApiImpl>(state_);
    // Subscribed after the build, so the counts start with the test's own calls.
    receiver_.emplace(state_->event_bus.subscribe());
  }

  // The subscription is given up before the state that owns its bus is shut down, and the store
  // goes last.
  void TearDown() override {
    receiver_.reset();
    state_->shutdown();
    StoreFixture::TearDown();
  }

  // Refusals such as 410 or 404 are ordinary answers here. A call that fails without an answer is
  // recorded and gives 0, which matches no expected status.
  unsigned status_of(vivo::ApiResult call) {
    auto answer = run_operation(io_, std::move(call));
    EXPECT_TRUE(answer.ok()) << answer.error().report();
    return answer.ok() ? answer->status : 0;
  }

  // The "device" events published since the last call, each checked for its form.
  int device_events() {
    int found = 0;
    // Empties the receiver. Other events and other kinds of message are consumed without being
    // counted, so they cannot turn up in a later count.
    while (auto message = receiver_->try_receive()) {
      const auto* event = std::get_if<events::ServerEvent>(&*message);
      if (event == nullptr || event->name != events::KIND_DEVICE) continue;
      // "at" must be the only member and hold a UTC time ending in Z, with or without a fraction
      // of a second.
      EXPECT_TRUE(std::regex_match(
          *event->data, std::regex(R"(^\{"at":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?Z"\}$)")))
          << *event->data;
      ++found;
    }
    return found;
  }

  // An invitation straight into the store; gives its code.
  std::string invitation() {
    const std::string code = auth::random_token(auth::INVITATION_CODE_BYTES);
    // Bypasses the API, so no administrator call is needed. The expiry ten minutes ahead keeps the
    // code valid for the whole test.
    const auto stored = database::blocking::insert_invitation(
        db_, code, "http://127.0.0.1:6176", now_utc() + std::chrono::seconds(600));
    EXPECT_TRUE(stored.ok());
    return code;
  }

  asio::io_context io_;
  std::shared_ptr<AppState> state_;
  std::shared_ptr<ApiImpl> api_;
  std::optional<events::EventReceiver> receiver_;
};

TEST_F(DeviceEventsTest, OneEventPerChangeAndNoneOtherwise) {
  const auto admin =
      CallerIdentity::admin(insert_admin_session("s", now_utc() + std::chrono::hours(1)));
  const std::string code = invitation();
  const auto exchange = [&](const std::string& c) {
    return api_->exchange_invitation(vivo::Call{}, vivo::InvitationExchangeRequest{c, "Phone"});
  };
  // The first exchange uses the code up: it creates the device and its event. The second gets 410
  // and must stay silent.
  EXPECT_EQ(status_of(exchange(code)), 200u);
  EXPECT_EQ(device_events(), 1);
  EXPECT_EQ(status_of(exchange(code)), 410u);
  EXPECT_EQ(device_events(), 0);

  // Only one device exists so far, so the query needs no condition.
  const Uuid id = parse_uuid(*text("SELECT id FROM devices")).value();
  const auto device = CallerIdentity::device(id);
  const auto patch = [&](const Uuid& target, vivo::DevicePatch body) {
    return api_->update_device(vivo::Call{admin, "h", {}}, target, std::move(body));
  };
  const auto report = [&](const std::string& name) {
    return api_->report_device(vivo::Call{device, "h", {}}, vivo::DeviceReport{name});
  };
  // The call is kept as a function so that each operation starts in its turn, on the store as the
  // earlier steps left it.
  struct Step {
    const char* what;
    std::function<vivo::ApiResult()> call;
    unsigned status;
    int events;
  };
  // The order matters, since all steps but "unknown device" concern the same device. A patch with
  // no fields set still gives 200 and one event. After "unpair" the same device identity gets 401,
  // although it is passed in directly, so the operation checks the store itself; the administrator
  // then gets 404 for the revoked device.
  const Step steps[] = {
      {"label",
       [&] {
         return patch(id, {std::nullopt, "Desk", std::nullopt});
       },
       200, 1},
      {"no change", [&] { return patch(id, {}); }, 200, 1},
      {"bad label",
       [&] {
         return patch(id, {std::nullopt, "a\nb", std::nullopt});
       },
       400, 0},
      {"unknown device",
       [&] {
         return patch(new_uuid_v4(), {std::nullopt, std::nullopt, false});
       },
       404, 0},
      {"report", [&] { return report("Pixel"); }, 200, 1},
      {"bad report", [&] { return report("  "); }, 400, 0},
      {"unpair",
       [&] {
         return api_->unpair_current_device(vivo::Call{device, "h", {}});
       },
       204, 1},
      {"unpair again",
       [&] {
         return api_->unpair_current_device(vivo::Call{device, "h", {}});
       },
       401, 0},
      {"revoke revoked",
       [&] {
         return api_->revoke_device(vivo::Call{admin, "h", {}}, id);
       },
       404, 0},
  };
  for (const auto& step : steps) {
    EXPECT_EQ(status_of(step.call()), step.status) << step.what;
    // Counted after each step, so an extra or missing event is blamed on the step that caused it.
    EXPECT_EQ(device_events(), step.events) << step.what;
  }

  // The administrator's revocation of a second device.
  EXPECT_EQ(status_of(exchange(invitation())), 200u);
  EXPECT_EQ(device_events(), 1);
  // The first device was unpaired above, so the condition leaves only the one just paired.
  const Uuid second = parse_uuid(*text("SELECT id FROM devices WHERE revoked_at IS NULL")).value();
  EXPECT_EQ(status_of(api_->revoke_device(vivo::Call{admin, "h", {}}, second)), 204u);
  EXPECT_EQ(device_events(), 1);
}

}  // namespace
}  // namespace orvane::api::testing
