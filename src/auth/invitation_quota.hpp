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
// A device paired through a device's invitation is charged as that device is
// (and so on down the line): a device and every device it brought in share
// one count, so minted devices cannot each start a count of their own and
// multiply it. A device that the administrator invited is counted on its own.
// The table of who is charged for whom grows only as fast as the counts let
// devices invite devices (at most INVITATION_FOLLOWERS entries for the run;
// when it is full, devices wait and only the administrator invites).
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
inline constexpr std::size_t INVITATION_FOLLOWERS = 65536;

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

  // take() for a paired device, which is charged as the device that invited
  // it; refused while the table of who is charged for whom is full.
  std::optional<Clock::duration> take_for_device(std::string_view holder, Clock::time_point now);

  // The invitation whose code hashes to `code_hash` was made by the device
  // `holder` at `now`: the device it pairs will be charged as `holder` is.
  void made_by_device(std::string code_hash, std::string_view holder, Clock::time_point now);

  // The invitation `code_hash` has paired the device `holder`.
  void exchanged(std::string_view code_hash, std::string holder);

  // How many credentials are counted now.
  std::size_t holders() const;

 private:
  std::optional<Clock::duration> take_locked(const std::string& payer, Clock::time_point now);
  // Forgets the credentials whose last invitation left the window, and the
  // device invitations that have expired; under the lock.
  void forget_spent(Clock::time_point now);
  // Who pays for `holder`'s invitations; under the lock.
  std::string payer_of(std::string_view holder) const;

  mutable std::mutex mutex_;
  // Per credential, the times of its invitations within the window, oldest first.
  std::unordered_map<std::string, std::vector<Clock::time_point>> recent_;
  Clock::time_point last_sweep_{};
  // Per device paired through a device's invitation, who pays for its invitations.
  std::unordered_map<std::string, std::string> payers_;
  struct DeviceInvitation {
    std::string payer;
    Clock::time_point made;
  };
  // Device-made invitations not yet exchanged, by code hash (they expire with the window).
  std::unordered_map<std::string, DeviceInvitation> device_invitations_;
};

// The refusal's words: how many minutes (at least one) to wait.
std::string invitation_wait_message(InvitationQuota::Clock::duration wait);

}  // namespace orvane::auth
