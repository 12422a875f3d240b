// Helpers of the tests in which a program outside the server fails: stand-in
// programs, a small file system of its own for the data folder, and the check
// that the server is still up and left nothing half-written behind.
#pragma once

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "integration/jobs_api/jobs_api_support.hpp"
#include "support/eventually.hpp"
#include "support/process_status.hpp"

namespace orvane::outside_faults {

using namespace jobs_api_test;  // NOLINT: the job API helpers read better unqualified

// Writes an executable shell script with `body` after its "#!/bin/sh" line.
void write_script(const fs::path& path, const std::string& body);

// The programs that the server runs from its own folder and that a test
// does not stand in for: the server itself, what confines its children, and
// the PDF examination that counts the pages of every job.
inline constexpr std::array<const char*, 3> SERVER_PROGRAMS = {
    "orvane-edge-server", "orvane-confine", "orvane-pdf-examine"};

// The server program and SERVER_PROGRAMS linked (or copied) into `folder`;
// gives the server's path there. Started from there, the server runs the
// stand-ins put beside it as its helper programs.
fs::path link_server_into(const fs::path& folder);

// The conversion work folders under the conversion root that a server of
// `data_dir` made (where the stand-ins, confined to them, leave their marks).
std::vector<fs::path> work_folders_of(const fs::path& data_dir);

using testing::eventually;
using testing::live_processes_mentioning;

// How long a fault test waits for the server to notice a change outside.
inline constexpr std::chrono::seconds NOTICE_TIME{20};

// The server answers its health check and the job list, every job is in one
// of `statuses`, "inbox" and "prepared" hold only files of jobs, "tmp" is
// empty, and the store passes its integrity check.
void expect_settled(const ServerFixture& server, const std::set<std::string>& statuses = {
                                                     "ready", "completed", "failed", "cancelled"});

// Number of job rows in the store.
int job_rows(const ServerFixture& server);

// A new tmpfs mounted on a new folder, unmounted by the destructor. Mounting
// needs the right to mount (root, or a user namespace): `mounted()` tells.
class Tmpfs {
 public:
  explicit Tmpfs(const std::string& size);
  ~Tmpfs();
  Tmpfs(const Tmpfs&) = delete;
  Tmpfs& operator=(const Tmpfs&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& why_not() const { return why_not_; }
  fs::path path() const { return fs::path(dir_.path()) / "disk"; }
  // Bytes still free for new files.
  std::uint64_t free_bytes() const;
  // Makes the mount read-only; false (with why_not()) when that fails.
  bool make_read_only();
  // Takes every byte still free with a file of its own, so that the next
  // write of anyone else fails for want of space; false when it cannot.
  bool fill_up();
  // Gives the space that fill_up() took back.
  void give_back();

 private:
  testing::TempDir dir_;
  bool mounted_ = false;
  std::string why_not_;
};

}  // namespace orvane::outside_faults
