// How many invitations a credential may create: a few in any ten minutes, so
// that a paired device cannot turn itself into many devices (and multiply
// every cap that is counted per credential) faster than a person pairs phones.
//
// INVITATIONS_PER_WINDOW is 20. The invitation dialog of the web page creates
// two invitations each time it opens or is renewed (the link and the QR code),
// so 20 is ten pairings in ten minutes: more than a person pairing a family's
// phones one after another reaches, while a device that exchanges invitations
// for tokens by script gets 20 devices per ten minutes instead of hundreds a
// second. The administrator's sessions count the same way (the invitation
// operations do not tell callers apart); a new login starts a new count.
//
// The counts live for the run only: nothing a caller does restarts the server,
// and a restart forgets no more than the last ten minutes. At most
// INVITATION_HOLDERS credentials are counted at once; a count is forgotten
// once its last invitation is ten minutes old, and while the table is full of
// credentials that invited within ten minutes, a credential not in it waits
// for room like one that reached its cap. That only happens under attack, and
// it keeps memory bounded whatever the number of credentials.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace orvane::auth {

inline constexpr std::size_t INVITATIONS_PER_WINDOW = 20;
inline constexpr std::chrono::minutes INVITATION_WINDOW{10};
inline constexpr std::size_t INVITATION_HOLDERS = 256;

class InvitationQuota {
 public:
  using Clock = std::chrono::steady_clock;

  InvitationQuota() = default;
  InvitationQuota(const InvitationQuota&) = delete;
  InvitationQuota& operator=(const InvitationQuota&) = delete;

  // Counts one invitation of `holder` at `now`; or, when the holder has
  // created INVITATIONS_PER_WINDOW within the window before `now` (or the
  // table has no room for it), counts nothing and gives how long until it
  // may create one.
  std::optional<Clock::duration> take(std::string_view holder, Clock::time_point now);

  // How many credentials are counted now.
  std::size_t holders() const;

 private:
  // Forgets the credentials whose last invitation left the window; under the lock.
  void forget_spent(Clock::time_point now);

  mutable std::mutex mutex_;
  // Per credential, the times of its invitations within the window, oldest first.
  std::unordered_map<std::string, std::vector<Clock::time_point>> recent_;
  Clock::time_point last_sweep_{};
};

// The refusal's words: how many minutes (at least one) to wait.
std::string invitation_wait_message(InvitationQuota::Clock::duration wait);

}  // namespace orvane::auth
