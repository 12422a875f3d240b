// Room in the connection's descriptor room (vivo/descriptor_room.hpp) for
// what a request opens beside its socket: a file it writes or sends, a
// program it runs. Requests thus never take the descriptors kept for the
// store, CUPS and the converters; one that finds no room is refused in the
// server's own words.
#pragma once

#include <cstddef>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "common/error.hpp"
#include "common/failure.hpp"
#include "vivo/descriptor_room.hpp"

namespace orvane::api {

// The refusal (503) of a request when the server has no descriptor to spare for it.
inline constexpr std::string_view NO_ROOM_FOR_REQUEST = "服务器连接数已满，请稍后重试";

// What running a program takes while it starts: its two output pipes, the
// pipe of its peak memory, the pipe that reports its start, the standard
// input of a confined one, with one to spare (its process handle comes once
// the pipes' write ends are closed).
inline constexpr std::size_t PROGRAM_DESCRIPTORS = 10;

// Room for `count` descriptors in `room`, held until the hold goes (nothing
// is counted without a room); a 503 NO_ROOM_FOR_REQUEST when none came.
boost::asio::awaitable<Result<vivo::DescriptorRoom::Hold, Failure>> hold_room(
    vivo::DescriptorRoom* room, std::size_t count);

}  // namespace orvane::api
