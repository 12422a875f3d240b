// Work folders of conversions: a starting server removes the folders that a
// server of its data folder abandoned, ending the converters still working
// in them; held folders and folders of other data folders stay.
#include "queue/work_folders.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include <gtest/gtest.h>

#include "queue/document_kind.hpp"
#include "support/child_process.hpp"

namespace orvane::queue {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

testing::ChildOptions marked_sleeper(const fs::path& folder) {
  testing::ChildOptions options;
  options.args = {"30"};
  options.env = {{std::string(WORK_FOLDER_VARIABLE), folder.string()}};
  return options;
}

TEST(WorkFolders, OnlyAbandonedFoldersOfTheDataFolderGoWithTheirConverters) {
  testing::TempDir root_dir;
  const fs::path root = root_dir.path();
  const fs::path data_dir = root / "data";
  struct Folder {
    fs::path path;
    std::optional<fs::path> owner;
    bool stays;
  };
  const std::vector<Folder> folders = {
      {root / "orvane-job-Ab12Cd", data_dir, false},
      {root / "orvane-preview-Ef34Gh", data_dir, false},
      {root / "orvane-job-Held00", data_dir, true},        // held by a running server
      {root / "orvane-job-Other0", root / "other", true},  // another data folder's
      {root / "orvane-job-NoMark", std::nullopt, true},    // not marked
      {root / "libreoffice-job-Ij56Kl", data_dir, true},   // not a work folder's name
  };
  for (const auto& folder : folders) {
    fs::create_directories(folder.path / "libreoffice-profile");
    std::ofstream(folder.path / "document.pdf") << "%PDF";
    if (folder.owner) std::ofstream(folder.path / WORK_FOLDER_OWNER_FILE) << folder.owner->native();
  }
  const int held = ::open(folders[2].path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  // A converter that outlived its server, and one of the running server.
  testing::Child orphan("/bin/sleep", marked_sleeper(folders[0].path));
  testing::Child live("/bin/sleep", marked_sleeper(folders[2].path));

  EXPECT_EQ(remove_abandoned_work_folders(root, data_dir), 2u);
  for (const auto& folder : folders) {
    EXPECT_EQ(fs::exists(folder.path / "document.pdf"), folder.stays) << folder.path;
  }
  EXPECT_EQ(orphan.wait(5s).signal, SIGKILL);
  EXPECT_EQ(::kill(live.pid(), 0), 0) << "the running server's converter was ended";
  ::close(held);
}

TEST(WorkFolders, AFolderIsHeldUntilItsHolderGoes) {
  testing::TempDir data_dir;
  std::optional<fs::path> path;
  {
    auto folder = HeldWorkFolder::create("orvane-job-", data_dir.path());
    ASSERT_TRUE(folder.ok()) << folder.error().report();
    path = folder->path();
    EXPECT_EQ(path->parent_path(), conversion_temp_root());
    EXPECT_EQ(fs::status(*path).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(remove_abandoned_work_folders(conversion_temp_root(), data_dir.path()), 0u);
    EXPECT_TRUE(fs::exists(*path));
  }
  EXPECT_EQ(remove_abandoned_work_folders(conversion_temp_root(), data_dir.path()), 1u);
  EXPECT_FALSE(fs::exists(*path));
}

}  // namespace
}  // namespace orvane::queue
