#include "api/request_room.hpp"

#include <optional>
#include <utility>

namespace orvane::api {

boost::asio::awaitable<Result<vivo::DescriptorRoom::Hold, Failure>> hold_room(
    vivo::DescriptorRoom* room, std::size_t count) {
  if (room == nullptr) co_return vivo::DescriptorRoom::Hold();
  std::optional<vivo::DescriptorRoom::Hold> held = co_await room->hold(count);
  if (!held) co_return Refusal(503, NO_ROOM_FOR_REQUEST);
  co_return std::move(*held);
}

}  // namespace orvane::api
