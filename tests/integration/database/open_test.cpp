// Opening the data folder: folders, file modes, the lock and its poisoning.
#include <sys/stat.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/log.hpp"
#include "database/database.hpp"
#include "database/legacy_import.hpp"
#include "database/settings.hpp"
#include "store_test_util.hpp"

namespace orvane::database {
namespace {

using testing::file_mode;
using testing::TempDir;

// Opens data folders inside a fresh temporary folder and checks what the open leaves on disk, how
// the shared lock behaves and what is logged. A store operation takes the lock, works on the
// connection behind it, and may wrap the work in a Transaction that rolls back unless committed.
// An exception that unwinds through a held lock marks the database as unusable for every copy of
// the handle, while an ordinary error result does not. The umask belongs to the whole process, so
// it is set before each test and put back afterwards.
class OpenDatabaseTest : public ::testing::Test {
 protected:
  // Under 022 new folders could get up to 0755 and new files 0644, so the 0700 and 0600 expected
  // below must come from the open itself and not from a strict mask in the caller's shell.
  void SetUp() override { old_mask_ = ::umask(022); }
  void TearDown() override { ::umask(old_mask_); }

  mode_t old_mask_ = 0;
  TempDir tmp_;
};

TEST_F(OpenDatabaseTest, CreatesMissingFolderTreeWithPrivateModes) {
  // Several levels are missing, so the open has to create the parents too.
  const auto dir = tmp_ / "a/b/data";
  auto opened = testing::open_or_fail(dir);
  ASSERT_TRUE(opened.db);
  EXPECT_EQ(*opened.data_dir, dir);  // kept as given

  // The empty name stands for the data folder itself, since dir / "" only adds a trailing
  // separator.
  for (const auto* sub : {"", "inbox", "prepared", "tmp"}) {
    EXPECT_EQ(file_mode(dir / sub), 0700u) << sub;
  }
  for (const auto* file :
       {"vivo-server.sqlite3", "vivo-server.sqlite3-wal", "vivo-server.sqlite3-shm"}) {
    // SQLite normally deletes the -wal and -shm files when the last connection closes, so they are
    // checked while `opened` is still alive.
    ASSERT_TRUE(std::filesystem::exists(dir / file)) << file;
    EXPECT_EQ(file_mode(dir / file), 0600u) << file;
  }
  EXPECT_EQ(testing::query_one(opened.db, "PRAGMA journal_mode"), "wal");
  // foreign_keys and busy_timeout (in milliseconds) belong to the connection and must be set on
  // each open, whereas WAL mode is kept in the database file.
  EXPECT_EQ(testing::query_one(opened.db, "PRAGMA foreign_keys"), "1");
  EXPECT_EQ(testing::query_one(opened.db, "PRAGMA busy_timeout"), "5000");
  auto done = blocking::legacy_import_done(opened.db);
  ASSERT_TRUE(done);
  EXPECT_TRUE(*done);
}

TEST_F(OpenDatabaseTest, ResetsModesOfExistingFoldersAndFiles) {
  const auto dir = tmp_ / "data";
  { auto first = testing::open_or_fail(dir); }
  for (const auto* sub : {"", "inbox", "prepared", "tmp"}) {
    ASSERT_EQ(::chmod((dir / sub).c_str(), 0755), 0);
  }
  for (const auto* file :
       {"vivo-server.sqlite3", "vivo-server.sqlite3-wal", "vivo-server.sqlite3-shm"}) {
    // Closing the first store may have removed the -wal and -shm files, and chmod on a missing
    // file would fail the test.
    if (std::filesystem::exists(dir / file)) {
      ASSERT_EQ(::chmod((dir / file).c_str(), 0644), 0);
    }
  }
  auto opened = testing::open_or_fail(dir);
  for (const auto* sub : {"", "inbox", "prepared", "tmp"}) {
    EXPECT_EQ(file_mode(dir / sub), 0700u) << sub;
  }
  for (const auto* file :
       {"vivo-server.sqlite3", "vivo-server.sqlite3-wal", "vivo-server.sqlite3-shm"}) {
    // No existence check this time: the reopened store is live, so all three files must be there,
    // whether kept or newly made.
    EXPECT_EQ(file_mode(dir / file), 0600u) << file;
  }
}

TEST_F(OpenDatabaseTest, DataPathThroughARegularFileFailsWithTheSystemsError) {
  const auto file = tmp_ / "not-a-folder";
  testing::write_file(file, "x");
  // The file as the last component gives error 17, "exists"; the file in the middle of the path
  // gives error 20, "not a directory", however many levels follow.
  const std::pair<std::filesystem::path, std::string> cases[] = {
      {file, "File exists (os error 17)"},
      {file / "data", "Not a directory (os error 20)"},
      {file / "a" / "b" / "data", "Not a directory (os error 20)"},
  };
  for (const auto& [dir, message] : cases) {
    auto opened = blocking::open_database(dir);
    ASSERT_FALSE(opened) << dir;
    EXPECT_EQ(opened.error().message(), message) << dir;
    // The system's error is itself the top message, with nothing wrapped beneath it.
    EXPECT_TRUE(opened.error().causes().empty()) << dir;
  }
  EXPECT_EQ(testing::read_file(file), "x");
}

TEST_F(OpenDatabaseTest, LockIsPoisonedForGoodWhenAHolderThrows) {
  auto opened = testing::open_or_fail(tmp_ / "data");
  try {
    // Declared inside the try block so that unwinding destroys it while the exception is in
    // flight, which is what sets the mark.
    auto lock = blocking::lock_database(opened.db);
    ASSERT_TRUE(lock);
    throw std::runtime_error("fault in the middle of a store operation");
  } catch (const std::runtime_error&) {
  }
  // Tried twice to show that a refused attempt does not clear the mark.
  for (int i = 0; i < 2; ++i) {
    auto lock = blocking::lock_database(opened.db);
    ASSERT_FALSE(lock);
    EXPECT_EQ(lock.error().message(), "数据库互斥锁已损坏");
  }
  // A store function that takes the lock itself must pass the same error on.
  auto settings = blocking::load_settings(opened.db);
  ASSERT_FALSE(settings);
  EXPECT_EQ(settings.error().message(), "数据库互斥锁已损坏");
  // A copy of the handle shares the mark.
  Database copy = opened.db;
  EXPECT_FALSE(blocking::lock_database(copy));
}

TEST_F(OpenDatabaseTest, OrdinaryStoreErrorsDoNotPoisonTheLock) {
  auto opened = testing::open_or_fail(tmp_ / "data");
  {
    auto lock = blocking::lock_database(opened.db);
    ASSERT_TRUE(lock);
    // The unknown table is reported through the return value and nothing is thrown, so the lock is
    // released in the normal way when the block ends.
    EXPECT_FALSE((*lock)->exec_batch("SELECT * FROM no_such_table"));
  }
  EXPECT_TRUE(blocking::lock_database(opened.db));
}

TEST_F(OpenDatabaseTest, LockSerialisesThreads) {
  auto opened = testing::open_or_fail(tmp_ / "data");
  testing::exec_sql(opened.db, "CREATE TABLE counter(n INTEGER); INSERT INTO counter VALUES(0);");
  std::vector<std::thread> threads;
  // Four threads with 50 rounds each give 200. If two threads could read the same n, one increment
  // would be lost and the total would fall short.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      // A failed ASSERT in here leaves only this lambda, so one thread stops early and the final
      // count shows it too.
      for (int i = 0; i < 50; ++i) {
        auto lock = blocking::lock_database(opened.db);
        ASSERT_TRUE(lock);
        auto tx = Transaction::begin(**lock);
        ASSERT_TRUE(tx);
        auto value = (*lock)->query("SELECT n FROM counter");
        ASSERT_TRUE(value && *value->step());
        const auto n = value->column_int64(0);
        // Assigning an error destroys the SELECT statement, which was stepped only once and would
        // otherwise still be open during the update and the commit.
        value = Error("done");
        ASSERT_TRUE((*lock)->execute("UPDATE counter SET n = ?1", {n + 1}));
        ASSERT_TRUE(tx->commit());
      }
    });
  }
  // The threads use `opened` by reference, so they must all end before it is read or destroyed.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(testing::query_one(opened.db, "SELECT n FROM counter"), "200");
}

TEST_F(OpenDatabaseTest, TransactionRollsBackUnlessCommitted) {
  auto opened = testing::open_or_fail(tmp_ / "data");
  testing::exec_sql(opened.db, "CREATE TABLE t(n INTEGER)");
  {
    auto lock = blocking::lock_database(opened.db);
    ASSERT_TRUE(lock);
    // Declared after the lock and therefore destroyed before it, so the rollback still runs under
    // the lock.
    auto tx = Transaction::begin(**lock);
    ASSERT_TRUE(tx);
    ASSERT_TRUE((*lock)->execute("INSERT INTO t VALUES(1)"));
  }
  EXPECT_EQ(testing::query_one(opened.db, "SELECT count(*) FROM t"), "0");
  // A rollback without an exception is an ordinary way out and leaves the lock usable.
  EXPECT_TRUE(blocking::lock_database(opened.db));
}

TEST_F(OpenDatabaseTest, LogsRepairedJobCountOnlyWhenJobsChanged) {
  const auto dir = tmp_ / "data";
  {
    auto opened = testing::open_or_fail(dir);
    std::string sql;
    // i supplies the last digit of the job id, so the loop must stay below 10 for the id to keep
    // its length.
    for (int i = 0; i < 3; ++i) {
      const auto name = "doc" + std::to_string(i) + ".pdf";
      // The file lies in this folder's inbox while the row names /moved/away/inbox, which gives
      // the next open something to repair.
      testing::write_file(dir / "inbox" / name, "%PDF");
      sql +=
          "INSERT INTO jobs (id, original_name, source_path, mime_type, size, printer, media, "
          "sides, fit_to_page, color, copies, status, status_message, created_at, updated_at) "
          "VALUES ('00000000-0000-4000-8000-00000000000" +
          std::to_string(i) + "', 'x', '/moved/away/inbox/" + name +
          "', 'application/pdf', 1, 'P', 'A4', 'one-sided', 1, 1, 1, 'ready', '', "
          "'2024-01-01T00:00:00+00:00', '2024-01-01T00:00:00+00:00');";
    }
    testing::exec_sql(opened.db, sql);
  }
  ASSERT_TRUE(log::set_filter("orvane_vivo_server=info"));
  std::vector<std::string> lines;
  // Set after the setup and before both opens, so the lines come from those two opens alone.
  log::set_capture(&lines);
  { auto opened = testing::open_or_fail(dir); }
  { auto again = testing::open_or_fail(dir); }
  // Capture was given a pointer to `lines`, so it is switched off before the vector is read and
  // goes out of scope.
  log::set_capture(nullptr);
  // Two opens but one line: the first repairs three jobs and logs jobs=3, the second finds nothing
  // to change and stays silent.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("INFO"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("orvane_vivo_server::database"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("已修复迁移后的打印任务文件路径"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("jobs=3"), std::string::npos) << lines[0];
}

}  // namespace
}  // namespace orvane::database
