// Upload storage: naming a stored upload, streaming one form file to disk
// under the per-file limit, and deleting what no job took over.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "common/error.hpp"
#include "common/failure.hpp"

namespace orvane::uploads {

// The one text of a broken or truncated form, whatever the reader's reason.
inline constexpr std::string_view MULTIPART_PARSE_ERROR =
    "Error parsing `multipart/form-data` request";
// "{}": the limit in MB.
inline constexpr std::string_view FILE_TOO_LARGE = "文件超过 {} MB 限制";
inline constexpr std::string_view EMPTY_FILE = "文件为空";
// A form file, or the job of one, that the disk has no room for (507).
inline constexpr std::string_view NO_SPACE_FOR_UPLOAD = "服务器磁盘空间不足，无法保存上传的文件";

// The data of one form file, piece by piece.
class ChunkSource {
 public:
  virtual ~ChunkSource() = default;
  // The next piece (valid until the next call); nothing at the end of the
  // field; an error when the stream is broken.
  virtual boost::asio::awaitable<Result<std::optional<std::string_view>>> next_chunk() = 0;
};

// An error of a full disk (ErrorKind::no_space: a file write, a store
// write) as the upload's 507 NO_SPACE_FOR_UPLOAD, logged at WARN so that the
// administrator learns it; any other failure unchanged.
Failure refuse_when_disk_full(Failure failure);

// `folder` joined with "<ms since the epoch>-<random UUID>-<sanitised name>",
// cut to the file system's name limit at a character boundary, keeping the
// extension. Two calls never give the same path.
std::filesystem::path stored_file_path(const std::filesystem::path& folder, std::string_view name);

// Creates the file at `path` (0666 before the file-creation mask) and writes
// the field into it as it streams in, each piece counted before it is written;
// file work runs on `blocking`. Gives the bytes stored. Failures, each after
// the partial file is removed: more than `limit_bytes` is refused 413
// "文件超过 {limit_mb} MB 限制" (the piece that crosses the limit is never
// written), a broken stream 400 MULTIPART_PARSE_ERROR, an empty field 400
// `empty_message`, a full disk 507 NO_SPACE_FOR_UPLOAD (with a WARN); a
// file that cannot be created or written otherwise is an error. A caller
// that is abandoned midway leaves no file either.
boost::asio::awaitable<Result<std::uint64_t, Failure>> save_upload_field(
    ChunkSource& field, std::filesystem::path path, std::uint64_t limit_bytes,
    std::uint16_t limit_mb, boost::asio::any_io_executor blocking,
    std::string_view empty_message = EMPTY_FILE);

// Deletes each file in order, ignoring every failure.
void remove_uploaded_files(std::vector<std::filesystem::path> paths);

// The files a request has stored that no job owns yet. Whatever is still
// listed when the list goes (the request answered, failed or was abandoned)
// is deleted.
class UploadCleanup {
 public:
  UploadCleanup() = default;
  UploadCleanup(const UploadCleanup&) = delete;
  UploadCleanup& operator=(const UploadCleanup&) = delete;
  ~UploadCleanup() { remove_uploaded_files(std::move(paths_)); }

  void add(std::filesystem::path path) { paths_.push_back(std::move(path)); }
  // A job took the file over.
  void release(const std::filesystem::path& path);

 private:
  std::vector<std::filesystem::path> paths_;
};

}  // namespace orvane::uploads
