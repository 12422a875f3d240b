#include "uploads/upload_storage.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <memory>
#include <mutex>

#include <fmt/format.h>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/blocking.hpp"
#include "common/log.hpp"
#include "common/os_error.hpp"
#include "common/time.hpp"
#include "common/uuid.hpp"
#include "queue/file_names.hpp"

namespace orvane::uploads {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

// Pieces are gathered up to this size and written with one blocking task,
// while the next batch is being received.
constexpr std::size_t WRITE_BATCH = 1024 * 1024;

Error os_error(std::string_view what, const fs::path& path, int error_number) {
  return Error(fmt::format("{} {}", what, path.string()))
      .caused_by(os_error_text(error_number))
      .of_kind(os_error_kind(error_number));
}

// The file being written, shared with the write in flight: whoever lets go
// of it last closes it, and removes it unless it was kept.
class PartialFile {
 public:
  explicit PartialFile(fs::path path) : path_(std::move(path)) {}
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;
  ~PartialFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!kept_) ::unlink(path_.c_str());
  }

  const fs::path& path() const { return path_; }

  Status create() {
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) return os_error("无法创建上传文件", path_, errno);
    return {};
  }

  Status write(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return os_error("无法写入上传文件", path_, errno);
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  }

  // Closes the file; its error (a delayed write failure) is the file's.
  Status close() {
    const int fd = std::exchange(fd_, -1);
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) {
      return os_error("无法写入上传文件", path_, errno);
    }
    return {};
  }

  // Closes and removes the file.
  void discard() {
    (void)close();
    ::unlink(path_.c_str());
    kept_ = true;  // nothing left to remove
  }

  void keep() { kept_ = true; }

 private:
  fs::path path_;
  int fd_ = -1;
  bool kept_ = false;
};

// The outcome of one batch written on the pool, and the batch's buffer back
// for the next one.
struct Written {
  Status status;
  std::string buffer;
};

// Where a write on the pool leaves its outcome for the coroutine that waits
// for it. The write shares it and the file, so a caller that goes meanwhile
// leaves nothing dangling; like every pool task, a waiting caller relies on
// the runtime outliving the pool's work (the server joins the pool first).
class WriteSlot {
 public:
  // On the pool: hands the outcome to the waiting caller, or keeps it.
  void complete(Written written) {
    std::unique_ptr<Waiter> waiter;
    {
      std::lock_guard lock(mutex_);
      if (!waiter_) {
        result_ = std::move(written);
        return;
      }
      waiter = std::move(waiter_);
    }
    waiter->resume(std::move(written));
  }

  // The outcome, once the write has ended.
  asio::awaitable<Written> wait() {
    return asio::async_initiate<const asio::use_awaitable_t<>, void(Written)>(
        [this](auto handler) {
          auto waiter = std::make_unique<WaiterOf<decltype(handler)>>(std::move(handler));
          std::unique_lock lock(mutex_);
          if (!result_) {
            waiter_ = std::move(waiter);
            return;
          }
          Written written = std::move(*result_);
          result_.reset();
          lock.unlock();
          waiter->resume(std::move(written));
        },
        asio::use_awaitable);
  }

 private:
  // The waiting caller, resumed on its own executor.
  struct Waiter {
    virtual ~Waiter() = default;
    virtual void resume(Written written) = 0;
  };
  template <class Handler>
  struct WaiterOf final : Waiter {
    explicit WaiterOf(Handler h) : handler(std::move(h)) {}
    void resume(Written written) override {
      auto executor = asio::get_associated_executor(handler);
      asio::post(executor, [handler = std::move(handler), written = std::move(written)]() mutable {
        std::move(handler)(std::move(written));
      });
    }
    Handler handler;
  };

  std::mutex mutex_;
  std::optional<Written> result_;
  std::unique_ptr<Waiter> waiter_;
};

// Writes `batch` to the file on the pool; the outcome arrives in `slot`.
void start_write(const asio::any_io_executor& pool, std::shared_ptr<PartialFile> file,
                 std::string batch, std::shared_ptr<WriteSlot> slot) {
  asio::post(pool,
             [file = std::move(file), batch = std::move(batch), slot = std::move(slot)]() mutable {
               Status status = file->write(batch);
               batch.clear();
               slot->complete(Written{std::move(status), std::move(batch)});
             });
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

}  // namespace

Failure refuse_when_disk_full(Failure failure) {
  const Error* error = failure.error();
  if (error == nullptr || error->kind() != ErrorKind::no_space) return failure;
  log::warn(log::API, "磁盘空间不足，上传的文件无法保存", {{"error", error->report()}});
  return Refusal(507, NO_SPACE_FOR_UPLOAD);
}

fs::path stored_file_path(const fs::path& folder, std::string_view name) {
  const std::string stored =
      fmt::format("{}-{}-{}", unix_millis(now_utc()), new_uuid_v4().to_string(),
                  queue::sanitize_file_name(name));
  return folder / queue::fit_file_name_bytes(stored);
}

asio::awaitable<Result<std::uint64_t, Failure>> save_upload_field(ChunkSource& field, fs::path path,
                                                                  std::uint64_t limit_bytes,
                                                                  std::uint16_t limit_mb,
                                                                  asio::any_io_executor blocking,
                                                                  std::string_view empty_message) {
  auto file = std::make_shared<PartialFile>(std::move(path));
  std::optional<Failure> failure;
  std::uint64_t total = 0;
  std::string filling;
  std::string spare;
  bool in_flight = false;
  auto slot = std::make_shared<WriteSlot>();
  // Waits for the write in flight; its buffer becomes the spare.
  auto finish_write = [&]() -> asio::awaitable<void> {
    if (!in_flight) co_return;
    Written written = co_await slot->wait();
    in_flight = false;
    spare = std::move(written.buffer);
    if (!written.status && !failure) {
      failure = std::move(written.status).error();
    }
  };

  Status created = co_await run_blocking(blocking, [&] { return file->create(); });
  if (!created) failure = std::move(created).error();

  while (!failure) {
    auto chunk = co_await field.next_chunk();
    if (!chunk) {
      failure = Refusal(400, MULTIPART_PARSE_ERROR);
      break;
    }
    if (!*chunk) break;
    total = saturating_add(total, (*chunk)->size());
    if (total > limit_bytes) {
      failure = Refusal(413, fmt::format(fmt::runtime(FILE_TOO_LARGE), limit_mb));
      break;
    }
    if (filling.capacity() < WRITE_BATCH) filling.reserve(WRITE_BATCH);
    filling.append(**chunk);
    if (filling.size() >= WRITE_BATCH) {
      // One batch is written while the next one is received.
      co_await finish_write();
      if (failure) break;
      start_write(blocking, file, std::move(filling), slot);
      in_flight = true;
      filling = std::move(spare);
    }
  }
  co_await finish_write();
  if (!failure && total == 0) failure = Refusal(400, empty_message);
  if (!failure) {
    Status finished = co_await run_blocking(blocking, [&]() -> Status {
      ORVANE_CHECK(file->write(filling));
      return file->close();
    });
    if (!finished) failure = std::move(finished).error();
  }
  if (failure) {
    co_await run_blocking(blocking, [&] { file->discard(); });
    co_return refuse_when_disk_full(std::move(*failure));
  }
  file->keep();
  co_return total;
}

void remove_uploaded_files(std::vector<fs::path> paths) {
  for (const auto& path : paths) {
    std::error_code ec;
    fs::remove(path, ec);
  }
}

void UploadCleanup::release(const fs::path& path) {
  auto found = std::find(paths_.begin(), paths_.end(), path);
  if (found != paths_.end()) paths_.erase(found);
}

}  // namespace orvane::uploads
