// Room in the connection's descriptor room (vivo/descriptor_room.hpp) for
// what a request opens beside its socket: a file it writes or sends, a
// program it runs. Requests thus never take the descriptors kept for the
// store, CUPS and the converters; one that finds no room is refused in the
// server's own words. And a request's place among the transfers (uploads,
// downloads), capped per credential and in all (vivo/transfer_table.hpp).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "common/error.hpp"
#include "common/failure.hpp"
#include "vivo/call.hpp"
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

// The refusal (429) of a transfer beyond its credential's cap.
inline constexpr std::string_view TOO_MANY_TRANSFERS =
    "同时进行的上传和下载过多，请等当前的完成后再试";

// The caller's request admitted as a transfer in `room` (an empty hold
// without a room), counted until the hold goes; beyond the credential's cap
// a 429 TOO_MANY_TRANSFERS, with the share of all transfers full a 503
// NO_ROOM_FOR_REQUEST, each with a retry time.
Result<vivo::DescriptorRoom::Hold, Failure> begin_transfer(vivo::DescriptorRoom* room,
                                                           const vivo::Call& call);

}  // namespace orvane::api
