// What a stopped server left of uploads: files that no job refers to go, the
// files of jobs and files the server does not name stay.
#include "uploads/unowned_files.hpp"

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "common/time.hpp"
#include "common/uuid.hpp"
#include "support/child_process.hpp"

namespace orvane::uploads {
namespace {

namespace fs = std::filesystem;

// Creates the parent folders first, as entries may lie two levels down. The content is 8 bytes
// long, the size the job row below records.
void write(const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << "%PDF-1.4";
}

// Builds a name of the form the server gives a source file: a number, a version 4 UUID, then the
// client's name. The fresh UUID keeps two calls with one name apart.
std::string stored(const std::string& name) {
  return "1765962000000-" + new_uuid_v4().to_string() + "-" + name;
}

TEST(UnownedFiles, OnlyFilesOfTheServersNamingThatNoJobOwnsAreRemoved) {
  testing::TempDir root;
  const fs::path data = fs::path(root.path()) / "data";
  auto opened = database::blocking::open_database(data);
  ASSERT_TRUE(opened.ok()) << opened.error().report();
  const Uuid job_id = new_uuid_v4();
  // No column of the row inserted below holds this path. What ties the folder to the job is its
  // name, the job's id.
  const std::string job_folder = (data / "prepared" / job_id.to_string()).string();

  struct Entry {
    fs::path path;
    bool stays;
  };
  const std::string owned_source = stored("报告.pdf");
  const std::string owned_preview = "upload-" + new_uuid_v4().to_string() + ".pdf";
  // Each kind of file comes once with an owner and once without. "upload-x.pdf" has the right
  // prefix but no UUID, so it does not count as a name of the server's and stays, though no job
  // refers to it.
  const std::vector<Entry> entries = {
      {data / "inbox" / owned_source, true},
      {data / "inbox" / stored("half received.docx"), false},
      {data / "inbox" / "notes.txt", true},  // not a name the server gives
      {data / "prepared" / owned_preview, true},
      {data / "prepared" / ("reprint-" + new_uuid_v4().to_string() + ".pdf"), false},
      {data / "prepared" / "upload-x.pdf", true},
      {fs::path(job_folder) / "print-ready.pdf", true},
      {data / "prepared" / new_uuid_v4().to_string() / "print-ready.pdf", false},
  };
  for (const auto& entry : entries) write(entry.path);

  // The job names its source through another spelling of the folder.
  {
    // The lock lives until the end of this block, so it is given back before remove_unowned_files
    // gets the same database.
    auto lock = database::blocking::lock_database(opened->db);
    ASSERT_TRUE(lock.ok());
    const std::string now = format_store_time(now_utc());
    // The source path goes through "inbox/../inbox", so comparing it as plain text with the path
    // found on disk would miss the match and delete a file the job owns. The status is 'failed': a
    // job that has ended still owns its files.
    auto inserted = (*lock)->execute(
        "INSERT INTO jobs (id, original_name, source_path, prepared_path, mime_type, size, "
        "printer, "
        "media, sides, fit_to_page, color, copies, submitted_by_kind, submitted_by_name, status, "
        "status_message, created_at, updated_at) VALUES (?1, '报告.pdf', ?2, ?3, "
        "'application/pdf', "
        "8, 'P', 'A4', 'one-sided', 0, 0, 1, 'unknown', '来源未知', 'failed', 'x', ?4, ?4)",
        {job_id.to_string(), (data / "inbox" / ".." / "inbox" / owned_source).string(),
         (data / "prepared" / owned_preview).string(), now});
    ASSERT_TRUE(inserted.ok()) << inserted.error().report();
  }

  auto removed = remove_unowned_files(opened->db, data);
  ASSERT_TRUE(removed.ok()) << removed.error().report();
  // The three entries marked false: the half received source, the reprint and the print-ready file
  // in a folder named after no job.
  EXPECT_EQ(*removed, 3u);
  for (const auto& entry : entries) {
    // A removed job folder goes with its file.
    const fs::path checked =
        entry.path.filename() == "print-ready.pdf" ? entry.path.parent_path() : entry.path;
    EXPECT_EQ(fs::exists(checked), entry.stays) << checked;
  }
}

}  // namespace
}  // namespace orvane::uploads
