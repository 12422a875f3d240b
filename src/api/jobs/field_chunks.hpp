// The data of the current multipart field as a chunk source for storing it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "uploads/upload_storage.hpp"
#include "vivo/multipart.hpp"

namespace orvane::api::jobs {

class FieldChunks final : public uploads::ChunkSource {
 public:
  explicit FieldChunks(vivo::MultipartReader& reader) : reader_(reader) {}

  boost::asio::awaitable<Result<std::optional<std::string_view>>> next_chunk() override {
    auto chunk = co_await reader_.next_chunk();
    if (!chunk) co_return std::move(chunk).error();
    if (!*chunk) co_return std::optional<std::string_view>();
    current_ = std::move(**chunk);
    co_return std::optional<std::string_view>(current_);
  }

 private:
  vivo::MultipartReader& reader_;
  std::string current_;
};

}  // namespace orvane::api::jobs
