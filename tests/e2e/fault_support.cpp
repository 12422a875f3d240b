#include "e2e/fault_support.hpp"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "database/database.hpp"
#include "database/sqlite.hpp"
#include "queue/document_kind.hpp"
#include "queue/work_folders.hpp"

namespace orvane::outside_faults {

void write_script(const fs::path& path, const std::string& body) {
  {
    std::ofstream out(path);
    out << "#!/bin/sh\n" << body;
  }
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
}

fs::path link_server_into(const fs::path& folder) {
  const fs::path built = fs::path(testing::server_program()).parent_path();
  for (const char* program : SERVER_PROGRAMS) {
    std::error_code ec;
    fs::create_hard_link(built / program, folder / program, ec);
    if (ec) fs::copy_file(built / program, folder / program);
  }
  return folder / "orvane-edge-server";
}

std::vector<fs::path> work_folders_of(const fs::path& data_dir) {
  std::vector<fs::path> folders;
  for (const auto& entry : fs::directory_iterator(queue::conversion_temp_root())) {
    if (entry.is_directory() && queue::work_folder_made_for(entry.path(), data_dir)) {
      folders.push_back(entry.path());
    }
  }
  return folders;
}

namespace {

// Runs `sql` on the test's own connection to the store and gives the rows,
// each column as text ("" for NULL).
std::vector<std::vector<std::string>> rows_of(const ServerFixture& server, const std::string& sql) {
  std::vector<std::vector<std::string>> rows;
  auto lock = database::blocking::lock_database(server.db());
  if (!lock) {
    ADD_FAILURE() << lock.error().report();
    return rows;
  }
  auto statement = (*lock)->query(sql);
  if (!statement) {
    ADD_FAILURE() << statement.error().report();
    return rows;
  }
  for (;;) {
    auto row = statement->step();
    if (!row) {
      ADD_FAILURE() << row.error().report();
      break;
    }
    if (!*row) break;
    std::vector<std::string> columns;
    for (int i = 0; i < statement->column_count(); ++i) {
      columns.emplace_back(statement->column_bytes(i));
    }
    rows.push_back(std::move(columns));
  }
  return rows;
}

}  // namespace

int job_rows(const ServerFixture& server) {
  return std::stoi(rows_of(server, "SELECT count(*) FROM jobs").at(0).at(0));
}

void expect_settled(const ServerFixture& server, const std::set<std::string>& statuses) {
  EXPECT_EQ(server.request("GET", "/healthz").status, 200) << server.log();
  EXPECT_EQ(server.device_request("GET", "/api/jobs").status, 200);

  const fs::path inbox = server.data_dir() / "inbox";
  const fs::path prepared = server.data_dir() / "prepared";
  std::set<std::string> owned_inbox;
  std::set<std::string> owned_prepared;
  for (const auto& row :
       rows_of(server, "SELECT id, status, source_path, prepared_path FROM jobs")) {
    EXPECT_TRUE(statuses.count(row[1])) << "job " << row[0] << " is " << row[1];
    const fs::path source(row[2]);
    if (source.parent_path() == inbox) owned_inbox.insert(source.filename().string());
    const fs::path output(row[3]);
    if (output.parent_path() == prepared) owned_prepared.insert(output.filename().string());
    if (output.parent_path().parent_path() == prepared) {
      owned_prepared.insert(output.parent_path().filename().string());
    }
  }
  for (const auto& name : files_in(server, "inbox")) {
    EXPECT_TRUE(owned_inbox.count(name)) << "inbox/" << name << " belongs to no job";
  }
  for (const auto& name : files_in(server, "prepared")) {
    EXPECT_TRUE(owned_prepared.count(name)) << "prepared/" << name << " belongs to no job";
  }
  EXPECT_EQ(files_in(server, "tmp"), std::set<std::string>{});
  const auto check = rows_of(server, "PRAGMA integrity_check");
  ASSERT_EQ(check.size(), 1u);
  EXPECT_EQ(check[0][0], "ok");
}

Tmpfs::Tmpfs(const std::string& size) {
  fs::create_directory(path());
  const std::string options = "size=" + size + ",mode=0700";
  if (::mount("tmpfs", path().c_str(), "tmpfs", 0, options.c_str()) != 0) {
    why_not_ = std::string("cannot mount a tmpfs here: ") + std::strerror(errno);
    return;
  }
  mounted_ = true;
}

Tmpfs::~Tmpfs() {
  if (mounted_) ::umount2(path().c_str(), MNT_DETACH);
}

std::uint64_t Tmpfs::free_bytes() const {
  struct statvfs info {};
  if (::statvfs(path().c_str(), &info) != 0) return 0;
  return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

bool Tmpfs::make_read_only() {
  if (::mount(nullptr, path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
    why_not_ = std::string("cannot make the tmpfs read-only: ") + std::strerror(errno);
    return false;
  }
  return true;
}

bool Tmpfs::fill_up() {
  const fs::path filler = path() / "filler";
  const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  // Large pieces first, then ever smaller ones, down to the last byte.
  const std::string piece(1 << 16, 'x');
  for (std::size_t size = piece.size(); size > 0; size /= 2) {
    while (::write(fd, piece.data(), size) == static_cast<ssize_t>(size)) {
    }
  }
  const bool full = errno == ENOSPC;
  ::close(fd);
  return full;
}

void Tmpfs::give_back() {
  std::error_code ignored;
  fs::remove(path() / "filler", ignored);
}

}  // namespace orvane::outside_faults
