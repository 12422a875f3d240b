// Re-anchoring stored job file paths after the data folder moved.
#include <string>

#include <gtest/gtest.h>

#include "database/path_repair.hpp"
#include "job_rows.hpp"
#include "store_test_util.hpp"

namespace orvane::database {
namespace {

using testing::insert_job;
using testing::job_id;
using testing::write_file;

// Stores jobs with outdated file paths, places files on disk, runs the repair and reads the paths
// back as one string. The repair goes by which files exist: a stored path that still exists is
// kept, and a missing one is replaced by the matching file in the present data folder, if there is
// one. A completed job with a PDF source and no prepared file gets the source as its prepared
// path. The result counts changed jobs, not changed paths.
class PathRepairTest : public ::testing::Test {
 protected:
  // Keep this order: dir_ needs tmp_ and store_ needs dir_. Destruction runs in reverse, so the
  // store closes before its folder goes.
  testing::TempDir tmp_;
  std::filesystem::path dir_ = tmp_ / "data";
  OpenedDatabase store_ = testing::open_or_fail(dir_);
  const Database& db() { return store_.db; }

  // Gives "source | prepared", with "-" for no prepared path. Without ifnull, a NULL would turn
  // the whole joined string into NULL.
  std::string paths(int n) {
    return testing::query_one(db(),
                              "SELECT source_path || ' | ' || ifnull(prepared_path, '-') "
                              "FROM jobs WHERE id = ?1",
                              {job_id(n)});
  }
  // insert_job takes its values as SQL text, so a path needs its own quotes. Quotes inside the
  // path are not doubled; use paths without any.
  std::string quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }
  size_t repair() {
    auto count = blocking::repair_job_paths(db(), dir_);
    EXPECT_TRUE(count) << count.error().message();
    // EXPECT_TRUE does not stop the test, so a failed result must not be dereferenced here.
    return count ? *count : 0;
  }
};

TEST_F(PathRepairTest, MovedFolderGetsBothPathsAndCountsOnce) {
  const auto old_dir = std::filesystem::path("/Volumes/old/vivo-data");
  insert_job(db(), job_id(1),
             {{"source_path", quoted(old_dir / "inbox/1-a.docx")},
              {"prepared_path", quoted(old_dir / "prepared" / job_id(1) / "print-ready.pdf")}});
  write_file(dir_ / "inbox/1-a.docx", "doc");
  write_file(dir_ / "prepared" / job_id(1) / "print-ready.pdf", "%PDF");

  EXPECT_EQ(repair(), 1u);
  EXPECT_EQ(paths(1), (dir_ / "inbox/1-a.docx").string() + " | " +
                          (dir_ / "prepared" / job_id(1) / "print-ready.pdf").string());
  // Both paths now name existing files, so a second run has nothing to do.
  EXPECT_EQ(repair(), 0u);
}

TEST_F(PathRepairTest, Cases) {
  const auto elsewhere = tmp_ / "elsewhere";
  write_file(elsewhere / "kept.pdf", "%PDF");
  write_file(dir_ / "inbox/kept.pdf", "%PDF");
  // The upper-case ending shows that the PDF check ignores case.
  write_file(elsewhere / "Scan.PDF", "%PDF");
  write_file(elsewhere / "letter.docx", "doc");
  write_file(dir_ / "inbox/same.pdf", "%PDF");

  // 1: the stored source exists: kept even though the inbox has a copy.
  insert_job(db(), job_id(1), {{"source_path", quoted(elsewhere / "kept.pdf")}});
  // 2: completed, no prepared file, source a .PDF: the source becomes the prepared file.
  insert_job(db(), job_id(2),
             {{"source_path", quoted(elsewhere / "Scan.PDF")}, {"status", "'completed'"}});
  // 3 and 4: not a PDF, or not completed: left alone.
  insert_job(db(), job_id(3),
             {{"source_path", quoted(elsewhere / "letter.docx")}, {"status", "'completed'"}});
  insert_job(db(), job_id(4),
             {{"source_path", quoted(elsewhere / "Scan.PDF")}, {"status", "'failed'"}});
  // 5: prepared path equal to the source (written differently): both follow the inbox copy.
  insert_job(
      db(), job_id(5),
      {{"source_path", "'/gone/inbox/same.pdf'"}, {"prepared_path", "'/gone//inbox/same.pdf/'"}});
  // 6: found nowhere: unchanged.
  insert_job(db(), job_id(6),
             {{"source_path", "'/gone/inbox/missing.pdf'"},
              {"prepared_path", "'/gone/prepared/x/missing.pdf'"}});
  // 7: a source with no final component.
  insert_job(db(), job_id(7), {{"source_path", "'/gone/..'"}});

  // Jobs 2 and 5 change; job 5 has two new paths but counts once.
  EXPECT_EQ(repair(), 2u);
  EXPECT_EQ(paths(1), (elsewhere / "kept.pdf").string() + " | -");
  EXPECT_EQ(paths(2),
            (elsewhere / "Scan.PDF").string() + " | " + (elsewhere / "Scan.PDF").string());
  EXPECT_EQ(paths(3), (elsewhere / "letter.docx").string() + " | -");
  EXPECT_EQ(paths(4), (elsewhere / "Scan.PDF").string() + " | -");
  const auto inbox_copy = (dir_ / "inbox/same.pdf").string();
  // The doubled and trailing slashes do not hide that both paths name one file.
  EXPECT_EQ(paths(5), inbox_copy + " | " + inbox_copy);
  EXPECT_EQ(paths(6), "/gone/inbox/missing.pdf | /gone/prepared/x/missing.pdf");
  // A path ending in ".." gives no file name to look for, and is left alone without an error.
  EXPECT_EQ(paths(7), "/gone/.. | -");
  EXPECT_EQ(repair(), 0u);
}

TEST_F(PathRepairTest, EmptyStoreCountsZero) { EXPECT_EQ(repair(), 0u); }

TEST_F(PathRepairTest, UnreadableRowStopsBeforeAnyChange) {
  write_file(dir_ / "inbox/a.pdf", "%PDF");
  insert_job(db(), job_id(1), {{"source_path", "'/gone/inbox/a.pdf'"}});
  insert_job(db(), job_id(2), {{"source_path", "'/gone/inbox/b.pdf'"}});
  // SQLite keeps a blob as a blob even in a text column, so this row cannot be read as a path.
  testing::exec_sql(db(), "UPDATE jobs SET prepared_path = x'2f' WHERE id = '" + job_id(2) + "'");
  auto count = blocking::repair_job_paths(db(), dir_);
  EXPECT_FALSE(count);
  // Job 1 could be repaired by itself, as inbox/a.pdf exists; its old path shows that the bad row
  // held back every change.
  EXPECT_EQ(paths(1), "/gone/inbox/a.pdf | -");
}

}  // namespace
}  // namespace orvane::database
