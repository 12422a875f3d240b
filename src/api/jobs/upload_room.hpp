// The descriptors an upload opens beside its connection, counted in the
// connection's room (vivo/descriptor_room.hpp): each form file while it is
// written, and each program it runs (the page count of a preview, the
// printer check) while it runs. Many uploads at once thus
// never take the descriptors kept for the store, CUPS and the converters; an
// upload that finds no room is refused in the server's own words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "api/app_state.hpp"
#include "common/failure.hpp"
#include "uploads/upload_storage.hpp"
#include "vivo/descriptor_room.hpp"
#include "vivo/multipart.hpp"

namespace orvane::api::jobs {

// The refusal (503) of an upload when the server has no descriptor to spare for it.
inline constexpr std::string_view NO_ROOM_FOR_UPLOAD = "服务器连接数已满，请稍后重试";

// What running a program takes while it starts: its two output pipes, the
// pipe of its peak memory, the pipe that reports its start, the standard
// input of a confined one, with one to spare (its process handle comes once
// the pipes' write ends are closed).
inline constexpr std::size_t PROGRAM_DESCRIPTORS = 10;

// Room for `count` descriptors in `room`, held until the hold goes (nothing
// is counted without a room); a 503 NO_ROOM_FOR_UPLOAD when none came.
boost::asio::awaitable<Result<vivo::DescriptorRoom::Hold, Failure>> hold_room(
    vivo::DescriptorRoom* room, std::size_t count);

// The limits of one stored file: more than `bytes` is refused as over
// `megabytes` MB; an empty field with `empty_message`.
struct FileLimits {
  std::uint64_t bytes = 0;
  std::uint16_t megabytes = 0;
  std::string_view empty_message = uploads::EMPTY_FILE;
};

// Stores the current field of `body` at `path` (see save_upload_field) while
// `room` holds room for its file; a 503 NO_ROOM_FOR_UPLOAD when it has none.
boost::asio::awaitable<Result<std::uint64_t, Failure>> save_form_file(
    const AppState& state, vivo::DescriptorRoom* room, vivo::MultipartReader& body,
    const std::filesystem::path& path, FileLimits limits);

}  // namespace orvane::api::jobs
