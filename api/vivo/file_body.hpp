// A file sent from disk in pieces, so that an answer of any size keeps the
// server's memory flat, and one that waits on a slow client holds only a
// small piece.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "common/error.hpp"
#include "vivo/descriptor_room.hpp"
#include "vivo/response.hpp"

namespace orvane::vivo {

class FileStream final : public BodyStream {
 public:
  // Opens a regular file for sending; its length is taken now. Blocking.
  // Reads run on `blocking`.
  static Result<std::shared_ptr<FileStream>> open(const std::filesystem::path& path,
                                                  boost::asio::any_io_executor blocking);
  ~FileStream() override;

  // Keeps `room` (the room counted for the file's descriptor, the place
  // among the transfers) until the stream goes and its file is closed.
  void hold(DescriptorRoom::Hold room) { holds_.push_back(std::move(room)); }

  std::uint64_t size() const override { return size_; }
  boost::asio::awaitable<Result<std::string_view>> next() override;

 private:
  FileStream(int fd, std::uint64_t size, boost::asio::any_io_executor blocking);

  int fd_;
  std::uint64_t size_;
  std::uint64_t sent_ = 0;
  boost::asio::any_io_executor blocking_;
  // Gives a piece back to the system.
  struct Unmap {
    void operator()(char* piece) const;
  };
  // The piece being sent; released once all is sent.
  std::unique_ptr<char, Unmap> buffer_;
  std::vector<DescriptorRoom::Hold> holds_;  // given back after the destructor closed the file
};

}  // namespace orvane::vivo
