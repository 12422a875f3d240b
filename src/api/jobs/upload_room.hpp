// The descriptors an upload opens beside its connection, counted in the
// connection's room (api/request_room.hpp): each form file while it is
// written, and the page count of a preview while it runs (its printer check
// counts as every printer command does, api/printer_commands.hpp). Many
// uploads at once thus never take the descriptors kept for the store, CUPS
// and the converters; an upload that finds no room is refused in the
// server's own words.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "api/app_state.hpp"
#include "api/request_room.hpp"
#include "common/failure.hpp"
#include "uploads/upload_storage.hpp"
#include "vivo/descriptor_room.hpp"
#include "vivo/multipart.hpp"

namespace orvane::api::jobs {

// The limits of one stored file: more than `bytes` is refused as over
// `megabytes` MB; an empty field with `empty_message`.
struct FileLimits {
  std::uint64_t bytes = 0;
  std::uint16_t megabytes = 0;
  std::string_view empty_message = uploads::EMPTY_FILE;
};

// Stores the current field of `body` at `path` (see save_upload_field) while
// `room` holds room for its file; a 503 NO_ROOM_FOR_REQUEST when it has none.
boost::asio::awaitable<Result<std::uint64_t, Failure>> save_form_file(
    const AppState& state, vivo::DescriptorRoom* room, vivo::MultipartReader& body,
    const std::filesystem::path& path, FileLimits limits);

}  // namespace orvane::api::jobs
