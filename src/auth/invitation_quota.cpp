#include "auth/invitation_quota.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace orvane::auth {

std::optional<InvitationQuota::Clock::duration> InvitationQuota::take(std::string_view holder,
                                                                      Clock::time_point now) {
  std::lock_guard lock(mutex_);
  // A sweep each window keeps the table small when callers come and go; a
  // full table is swept before it refuses anyone.
  if (now - last_sweep_ >= INVITATION_WINDOW || recent_.size() >= INVITATION_HOLDERS) {
    forget_spent(now);
  }
  auto found = recent_.find(std::string(holder));
  if (found == recent_.end()) {
    if (recent_.size() >= INVITATION_HOLDERS) {
      // Room comes when the first counted credential's last invitation
      // leaves the window.
      auto soonest = Clock::time_point::max();
      for (const auto& [name, times] : recent_) soonest = std::min(soonest, times.back());
      return soonest + INVITATION_WINDOW - now;
    }
    found = recent_.emplace(std::string(holder), std::vector<Clock::time_point>()).first;
    found->second.reserve(INVITATIONS_PER_WINDOW);
  }
  auto& times = found->second;
  const auto spent = std::find_if(times.begin(), times.end(), [&](Clock::time_point at) {
    return now - at < INVITATION_WINDOW;
  });
  times.erase(times.begin(), spent);
  if (times.size() >= INVITATIONS_PER_WINDOW) return times.front() + INVITATION_WINDOW - now;
  times.push_back(now);
  return std::nullopt;
}

std::size_t InvitationQuota::holders() const {
  std::lock_guard lock(mutex_);
  return recent_.size();
}

void InvitationQuota::forget_spent(Clock::time_point now) {
  std::erase_if(recent_, [&](const auto& entry) {
    return entry.second.empty() || now - entry.second.back() >= INVITATION_WINDOW;
  });
  last_sweep_ = now;
}

std::string invitation_wait_message(InvitationQuota::Clock::duration wait) {
  const auto minutes =
      std::max<long long>(1, std::chrono::ceil<std::chrono::minutes>(wait).count());
  return fmt::format("生成邀请过于频繁，请 {} 分钟后再试", minutes);
}

}  // namespace orvane::auth
