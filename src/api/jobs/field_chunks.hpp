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
    co_return co_await reader_.next_chunk_view();
  }

 private:
  vivo::MultipartReader& reader_;
};

}  // namespace orvane::api::jobs
