// Storing form files: names, the per-file limit, broken streams, failures
// that leave no file, and abandonment.
#include "uploads/upload_storage.hpp"

#include <sys/stat.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "support/child_process.hpp"

namespace orvane::uploads {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

// Yields the given pieces, then the end (or a stream error).
class ScriptedField final : public ChunkSource {
 public:
  explicit ScriptedField(std::deque<std::string> pieces, bool broken_at_end = false)
      : pieces_(std::move(pieces)), broken_(broken_at_end) {}

  // An empty optional marks the end, while an empty piece is still a piece. An error takes the
  // place of the end when the stream is to break, so the pieces before it are delivered first.
  asio::awaitable<Result<std::optional<std::string_view>>> next_chunk() override {
    if (pieces_.empty()) {
      if (broken_) co_return Error("incomplete multipart stream");
      co_return std::optional<std::string_view>();
    }
    // The piece moves into a member because the caller gets just a view of it. That view holds
    // until the next call, which overwrites current_.
    current_ = std::move(pieces_.front());
    pieces_.pop_front();
    co_return std::optional<std::string_view>(current_);
  }

 private:
  std::deque<std::string> pieces_;
  std::string current_;
  bool broken_;
};

class UploadStorageTest : public ::testing::Test {
 protected:
  // Runs the coroutine to its end on a local io_context, with file work given to pool_, and
  // returns its result as from a plain call. The 1 is the number of megabytes named in the message
  // for oversized files; it is separate from the byte limit that is enforced.
  Result<std::uint64_t, Failure> save(ChunkSource& field, const fs::path& path,
                                      std::uint64_t limit) {
    asio::io_context io;
    std::optional<Result<std::uint64_t, Failure>> saved;
    auto save = [&]() -> asio::awaitable<void> {
      saved.emplace(co_await save_upload_field(field, path, limit, 1, pool_.get_executor()));
    };
    auto done = asio::co_spawn(io, save, asio::use_future);
    io.run();
    // Rethrows an exception from the coroutine. Without it, saved would still be empty then and
    // the next line would read a value that is not there.
    done.get();
    return std::move(*saved);
  }

  static std::string content(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  testing::TempDir dir_;
  asio::thread_pool pool_{2};
};

TEST_F(UploadStorageTest, StoredNamesAreUniqueSanitisedAndFitTheFileSystem) {
  const fs::path folder = dir_.path();
  // What stands before the last slash is dropped and the colon becomes an underscore, which leaves
  // "b_c.pdf" after the number and the UUID.
  const auto a = stored_file_path(folder, "a/../b:c.pdf");
  const auto b = stored_file_path(folder, "a/../b:c.pdf");
  EXPECT_NE(a, b);
  EXPECT_EQ(a.parent_path(), folder);
  EXPECT_TRUE(
      std::regex_match(a.filename().string(),
                       std::regex("[0-9]+-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-"
                                  "[0-9a-f]{12}-b_c\\.pdf")))
      << a;
  // 100 Chinese characters are 300 bytes: the name on disk is cut to 255
  // bytes at a character boundary and keeps its extension.
  std::string long_name;
  for (int i = 0; i < 100; ++i) long_name += "文";
  const auto cut = stored_file_path(folder, long_name + ".docx");
  const std::string name = cut.filename().string();
  EXPECT_LE(name.size(), 255u);
  // Cutting at a character boundary loses at most 2 bytes here. With a 13-digit number the prefix
  // takes 51 bytes and ".docx" 5, which leaves 199: room for 66 characters of 3 bytes, 254 bytes
  // in all.
  EXPECT_GT(name.size(), 250u);
  // The last 8 bytes are one whole character of 3 bytes and the 5 of the extension.
  EXPECT_EQ(name.substr(name.size() - 8), "文.docx");
  std::ofstream(cut) << "x";
  EXPECT_TRUE(fs::exists(cut));
}

TEST_F(UploadStorageTest, AFileOfExactlyTheLimitIsStoredWhole) {
  const fs::path path = fs::path(dir_.path()) / "exact";
  // 600 and 424 make 1024, the limit itself, which is still allowed. One byte more is the first
  // case of the next test.
  ScriptedField field({std::string(600, 'a'), std::string(424, 'b')});
  auto stored = save(field, path, 1024);
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(*stored, 1024u);
  EXPECT_EQ(content(path), std::string(600, 'a') + std::string(424, 'b'));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask can be read just by setting it, so it is put back at once. It applies to the whole
  // process: a file made in between would get wider permissions. A mask of 022 gives the expected
  // mode 0644.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask);
}

TEST_F(UploadStorageTest, FailuresLeaveNoFile) {
  struct Case {
    std::string what;
    std::deque<std::string> pieces;
    bool broken;
    std::uint64_t limit;
    unsigned status;
    std::string message;
  };
  // Two of these make 6 MiB against a limit of 5, so the first is accepted and the second goes
  // over, when there may already be data on disk to remove.
  const std::string big(3 * 1024 * 1024, 'x');  // crosses the write batch first
  const Case cases[] = {
      {"one byte over",
       {std::string(600, 'a'), std::string(425, 'b')},
       false,
       1024,
       413,
       "文件超过 1 MB 限制"},
      {"over after writes", {big, big}, false, 5 * 1024 * 1024, 413, "文件超过 1 MB 限制"},
      {"empty", {}, false, 1024, 400, "文件为空"},
      {"empty pieces only", {"", ""}, false, 1024, 400, "文件为空"},
      {"broken stream",
       {big, "abc"},
       true,
       1ULL << 40,
       400,
       "Error parsing `multipart/form-data` request"},
  };
  for (const auto& c : cases) {
    const fs::path path = fs::path(dir_.path()) / "f";
    // The field gets its own copy of the pieces, as it empties them while reading.
    ScriptedField field(c.pieces, c.broken);
    auto stored = save(field, path, c.limit);
    ASSERT_FALSE(stored.ok()) << c.what;
    const Refusal* refusal = stored.error().refusal();
    ASSERT_NE(refusal, nullptr) << c.what;
    EXPECT_EQ(refusal->status, c.status) << c.what;
    EXPECT_EQ(refusal->text, c.message) << c.what;
    EXPECT_FALSE(fs::exists(path)) << c.what;
  }

  // The parent folder does not exist, so the file cannot be created. This is the server's own
  // failure, held as an error and not as a refusal with a status for the client.
  ScriptedField field({"abc"});
  auto unwritable = save(field, fs::path(dir_.path()) / "missing" / "f", 1024);
  ASSERT_FALSE(unwritable.ok());
  EXPECT_NE(unwritable.error().error(), nullptr);
}

// A field whose stream stalls after its first piece, as a client that stops
// sending.
class StallingField final : public ChunkSource {
 public:
  explicit StallingField(std::string first) : first_(std::move(first)) {}
  asio::awaitable<Result<std::optional<std::string_view>>> next_chunk() override {
    if (!sent_) {
      sent_ = true;
      co_return std::optional<std::string_view>(first_);
    }
    // Set before the wait, since the test drives the io_context until it sees this flag.
    stalled = true;
    // The timer belongs to the caller's io_context and is not meant to fire. The coroutine stays
    // suspended here until that context is destroyed.
    asio::steady_timer never(co_await asio::this_coro::executor, std::chrono::hours(1));
    co_await never.async_wait(asio::use_awaitable);
    co_return std::optional<std::string_view>();
  }
  bool stalled = false;

 private:
  std::string first_;
  bool sent_ = false;
};

TEST_F(UploadStorageTest, AnAbandonedUploadLeavesNoFile) {
  // Stalled before anything was written, and while a write is on its way.
  for (std::size_t first : {std::size_t{11}, std::size_t{3} << 20}) {
    const fs::path path = fs::path(dir_.path()) / "abandoned";
    StallingField field(std::string(first, 'x'));
    // A pool of its own, because the test has to join it and the fixture's pool serves the other
    // saves.
    asio::thread_pool pool(1);
    {
      // The context is declared in an inner block so that its destructor, which destroys the
      // suspended coroutine, runs before the final check. The field and the pool lie outside and
      // outlive it.
      asio::io_context io;
      auto save = [&]() -> asio::awaitable<void> {
        (void)co_await save_upload_field(field, path, 1ULL << 30, 1024, pool.get_executor());
      };
      asio::co_spawn(io, save, [](std::exception_ptr) {});
      while (!field.stalled) io.run_one();
      // Runs the handlers that are ready, without blocking on the one-hour timer. The file must
      // exist afterwards, or its absence at the end would prove nothing.
      io.poll();
      EXPECT_TRUE(fs::exists(path));
      // As the server stops: the runtime, then the pool's work, then the
      // runtime goes and the coroutine with it.
      io.stop();
      // Waits for a write still under way, so that no pool thread is at work when the coroutine is
      // destroyed. The context is already stopped, so a completion posted to it no longer resumes
      // the coroutine.
      pool.join();
    }
    EXPECT_FALSE(fs::exists(path)) << first;
  }
}

TEST(UploadCleanup, DeletesWhatNoJobTookOver) {
  testing::TempDir dir;
  const fs::path kept = fs::path(dir.path()) / "kept";
  const fs::path dropped = fs::path(dir.path()) / "dropped";
  std::ofstream(kept) << "k";
  std::ofstream(dropped) << "d";
  {
    // Paths are deleted when this object leaves the block, except those released before. A job
    // that takes a file over must therefore release it first.
    UploadCleanup cleanup;
    cleanup.add(kept);
    cleanup.add(dropped);
    // A path can be added before its file exists; cleaning up must cope with finding nothing
    // there.
    cleanup.add(fs::path(dir.path()) / "never-written");
    cleanup.release(kept);
  }
  EXPECT_TRUE(fs::exists(kept));
  EXPECT_FALSE(fs::exists(dropped));
}

}  // namespace
}  // namespace orvane::uploads
