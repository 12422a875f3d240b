/*
 * Limits how many invitations a credential may create within a sliding window, and charges invited
 * devices to the one that began the line. A device's invitation is noted with its payer when it is
 * made, and exchanging it passes that payer on to the new device. Later requests of that device
 * are then counted under the payer. One mutex guards all the tables: the public methods take it,
 * and the private helpers expect it to be held.
 */
#include "auth/invitation_quota.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "auth/pairing_link.hpp"

namespace orvane::auth {

// A device-made invitation is forgotten once the window has passed: it has expired by then.
static_assert(std::chrono::seconds(INVITATION_SECONDS) <= INVITATION_WINDOW);

std::optional<InvitationQuota::Clock::duration> InvitationQuota::take(std::string_view holder,
                                                                      Clock::time_point now) {
  std::lock_guard lock(mutex_);
  return take_locked(std::string(holder), now);
}

std::optional<InvitationQuota::Clock::duration> InvitationQuota::take_for_device(
    std::string_view holder, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  // Refuses with a full window as the wait and counts nothing.
  if (payers_.size() >= INVITATION_FOLLOWERS) return INVITATION_WINDOW;
  return take_locked(payer_of(holder), now);
}

void InvitationQuota::made_by_device(std::string code_hash, std::string_view holder,
                                     Clock::time_point now) {
  std::lock_guard lock(mutex_);
  // The payer is resolved now, which keeps the chains flat: if A invited B and B invites C, the
  // entry for C names A, so one lookup is enough.
  device_invitations_.insert_or_assign(std::move(code_hash),
                                       DeviceInvitation{payer_of(holder), now});
}

void InvitationQuota::exchanged(std::string_view code_hash, std::string holder) {
  std::lock_guard lock(mutex_);
  const auto found = device_invitations_.find(std::string(code_hash));
  if (found == device_invitations_.end()) return;  // the administrator's invitation
  payers_.insert_or_assign(std::move(holder), std::move(found->second.payer));
  // Erased only after the payer has been moved out, as found is invalid from here on.
  device_invitations_.erase(found);
}

std::string InvitationQuota::payer_of(std::string_view holder) const {
  const auto found = payers_.find(std::string(holder));
  return found == payers_.end() ? std::string(holder) : found->second;
}

std::optional<InvitationQuota::Clock::duration> InvitationQuota::take_locked(
    const std::string& holder, Clock::time_point now) {
  // A sweep each window keeps the table small when callers come and go; a
  // full table is swept before it refuses anyone.
  if (now - last_sweep_ >= INVITATION_WINDOW || recent_.size() >= INVITATION_HOLDERS) {
    forget_spent(now);
  }
  auto found = recent_.find(holder);
  if (found == recent_.end()) {
    if (recent_.size() >= INVITATION_HOLDERS) {
      // Room comes when the first counted credential's last invitation
      // leaves the window.
      auto soonest = Clock::time_point::max();
      // times.back() is valid because no list stays empty: each one created or trimmed below gets
      // now added unless it is still full.
      for (const auto& [name, times] : recent_) soonest = std::min(soonest, times.back());
      return soonest + INVITATION_WINDOW - now;
    }
    found = recent_.emplace(holder, std::vector<Clock::time_point>()).first;
    found->second.reserve(INVITATIONS_PER_WINDOW);
  }
  auto& times = found->second;
  // Times are appended in order, so the first one inside the window ends the spent part. A time
  // exactly ten minutes old is already spent.
  const auto spent = std::find_if(times.begin(), times.end(), [&](Clock::time_point at) {
    return now - at < INVITATION_WINDOW;
  });
  times.erase(times.begin(), spent);
  // The oldest time frees the next place: if it was at minute 3 and now is minute 9, the wait is 4
  // minutes.
  if (times.size() >= INVITATIONS_PER_WINDOW) return times.front() + INVITATION_WINDOW - now;
  times.push_back(now);
  return std::nullopt;
}

std::size_t InvitationQuota::holders() const {
  std::lock_guard lock(mutex_);
  return recent_.size();
}

// Looks only at the newest time of each credential, since the older ones have left the window
// before it.
void InvitationQuota::forget_spent(Clock::time_point now) {
  std::erase_if(recent_, [&](const auto& entry) {
    return entry.second.empty() || now - entry.second.back() >= INVITATION_WINDOW;
  });
  // An invitation lives no longer than the window.
  std::erase_if(device_invitations_,
                [&](const auto& entry) { return now - entry.second.made >= INVITATION_WINDOW; });
  last_sweep_ = now;
}

std::string invitation_wait_message(InvitationQuota::Clock::duration wait) {
  const auto minutes =
      std::max<long long>(1, std::chrono::ceil<std::chrono::minutes>(wait).count());
  return fmt::format("生成邀请过于频繁，请 {} 分钟后再试", minutes);
}

}  // namespace orvane::auth
