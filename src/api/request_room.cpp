/*
 * Turns the descriptor room's answers into holds or HTTP refusals. Waiting for descriptors may
 * suspend the caller, while admission as a transfer is decided at once.
 */
#include "api/request_room.hpp"

#include <optional>
#include <utility>

#include "api/caller_lookup.hpp"

namespace orvane::api {

boost::asio::awaitable<Result<vivo::DescriptorRoom::Hold, Failure>> hold_room(
    vivo::DescriptorRoom* room, std::size_t count) {
  if (room == nullptr) co_return vivo::DescriptorRoom::Hold();
  std::optional<vivo::DescriptorRoom::Hold> held = co_await room->hold(count);
  if (!held) co_return Refusal(503, NO_ROOM_FOR_REQUEST);
  co_return std::move(*held);
}

Result<vivo::DescriptorRoom::Hold, Failure> begin_transfer(vivo::DescriptorRoom* room,
                                                           const vivo::Call& call) {
  if (room == nullptr) return vivo::DescriptorRoom::Hold();
  auto begun = room->begin_transfer(credential_holder(call));
  if (auto* held = std::get_if<vivo::DescriptorRoom::Hold>(&begun)) return std::move(*held);
  // Only a full credential gives 429; any other refusal falls through to the 503 below, so a new
  // TransferRefusal value would be answered that way too.
  if (std::get<vivo::TransferRefusal>(begun) == vivo::TransferRefusal::credential_full) {
    return Refusal(429, TOO_MANY_TRANSFERS).retry_after(vivo::TRANSFER_RETRY);
  }
  return Refusal(503, NO_ROOM_FOR_REQUEST).retry_after(vivo::TRANSFER_RETRY);
}

}  // namespace orvane::api
