// The invitations' quota: a few per credential in any ten minutes, the wait
// it names, and a table that stays bounded whatever the number of credentials.
#include <string>

#include <gtest/gtest.h>

#include "auth/invitation_quota.hpp"

namespace orvane::auth {
namespace {

using namespace std::chrono_literals;
using Clock = InvitationQuota::Clock;

const Clock::time_point START = Clock::time_point(1000h);

TEST(InvitationQuota, ACredentialWaitsForItsOldestToLeaveTheWindow) {
  InvitationQuota quota;
  // A person pairing phones one a minute keeps inviting; a script is stopped at the cap.
  const int cap = static_cast<int>(INVITATIONS_PER_WINDOW);
  for (int i = 0; i < cap; ++i) EXPECT_FALSE(quota.take("device a", START + i * 10s)) << i;
  const auto last = START + (cap - 1) * 10s;
  EXPECT_EQ(quota.take("device a", last + 1s), START + INVITATION_WINDOW - (last + 1s));
  // A refusal counts nothing: the first invitation frees its place on time, one place.
  EXPECT_EQ(quota.take("device a", START + INVITATION_WINDOW - 1s), 1s);
  EXPECT_FALSE(quota.take("device a", START + INVITATION_WINDOW));
  EXPECT_EQ(quota.take("device a", START + INVITATION_WINDOW), 10s);
  // Another credential, the administrator's session included, has its own count.
  EXPECT_FALSE(quota.take("device b", last + 1s));
  EXPECT_FALSE(quota.take("session x", last + 1s));
}

TEST(InvitationQuota, TheTableIsBoundedAndForgetsSpentCounts) {
  InvitationQuota quota;
  for (int i = 0; i < static_cast<int>(INVITATION_HOLDERS); ++i) {
    EXPECT_FALSE(quota.take("device " + std::to_string(i), START + i * 1ms)) << i;
  }
  // Full of credentials that invited just now: a newcomer waits until the first one's
  // invitation is ten minutes old; those counted go on within their own cap.
  EXPECT_EQ(quota.take("device new", START + 1s), INVITATION_WINDOW - 1s);
  EXPECT_FALSE(quota.take("device 7", START + 2s));
  EXPECT_EQ(quota.holders(), INVITATION_HOLDERS);
  // Once the window has passed, the spent counts are forgotten and the newcomer gets in.
  EXPECT_FALSE(quota.take("device new", START + INVITATION_WINDOW + 1s));
  EXPECT_EQ(quota.holders(), 2u);  // device 7 invited later and still counts
  EXPECT_FALSE(quota.take("device other", START + 2 * INVITATION_WINDOW + 1s));
  EXPECT_EQ(quota.holders(), 1u);
}

TEST(InvitationQuota, DevicesPairedByADeviceShareItsCount) {
  InvitationQuota quota;
  // A device invites a second one, which invites a third: all three are charged as the first.
  EXPECT_FALSE(quota.take_for_device("device a", START));
  quota.made_by_device("code 1", "device a", START);
  quota.exchanged("code 1", "device b");
  EXPECT_FALSE(quota.take_for_device("device b", START + 1s));
  quota.made_by_device("code 2", "device b", START + 1s);
  quota.exchanged("code 2", "device c");
  const int cap = static_cast<int>(INVITATIONS_PER_WINDOW);
  for (int i = 2; i < cap; ++i) EXPECT_FALSE(quota.take_for_device("device c", START + 2s)) << i;
  EXPECT_EQ(quota.take_for_device("device a", START + 3s), INVITATION_WINDOW - 3s);
  EXPECT_EQ(quota.take_for_device("device b", START + 3s), INVITATION_WINDOW - 3s);
  // A device that the administrator invited (no device invitation behind it) counts alone.
  quota.exchanged("administrator's code", "device d");
  EXPECT_FALSE(quota.take_for_device("device d", START + 3s));
  // An expired device invitation is forgotten: the device it would pair counts alone and
  // takes nothing of its inviter's count.
  quota.made_by_device("code 3", "device d", START + 3s);
  for (int i = 1; i < cap; ++i) EXPECT_FALSE(quota.take_for_device("device d", START + 4s)) << i;
  const auto later = START + 3s + INVITATION_WINDOW;  // d's first invitation has left the window
  EXPECT_FALSE(quota.take("device x", later));        // and the sweep forgets code 3
  quota.exchanged("code 3", "device e");
  EXPECT_FALSE(quota.take_for_device("device e", later));
  EXPECT_FALSE(quota.take_for_device("device d", later));
}

TEST(InvitationQuota, TheWaitInWholeMinutes) {
  const std::pair<Clock::duration, std::string> cases[] = {
      {0s, "1"}, {1s, "1"}, {60s, "1"}, {61s, "2"}, {9min + 1s, "10"}};
  for (const auto& [wait, minutes] : cases) {
    EXPECT_EQ(invitation_wait_message(wait), "生成邀请过于频繁，请 " + minutes + " 分钟后再试")
        << std::chrono::duration_cast<std::chrono::seconds>(wait).count();
  }
}

}  // namespace
}  // namespace orvane::auth
