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
  enum class Mark { beside, inside, none };
  struct Folder {
    fs::path path;
    fs::path owner;
    Mark mark;
    bool stays;
  };
  const std::vector<Folder> folders = {
      {root / "orvane-job-Ab12Cd", data_dir, Mark::beside, false},
      {root / "orvane-preview-Ef34Gh", data_dir, Mark::beside, false},
      {root / "orvane-pdf-Old000", data_dir, Mark::inside, false},       // an earlier version's
      {root / "orvane-job-Held00", data_dir, Mark::beside, true},        // held by a running server
      {root / "orvane-job-Other0", root / "other", Mark::beside, true},  // another data folder's
      {root / "orvane-job-NoMark", data_dir, Mark::none, true},          // not marked
      {root / "libreoffice-job-Ij56Kl", data_dir, Mark::beside, true},   // not a work folder's name
  };
  for (const auto& folder : folders) {
    fs::create_directories(folder.path / "libreoffice-profile");
    std::ofstream(folder.path / "document.pdf") << "%PDF";
    if (folder.mark == Mark::beside)
      std::ofstream(work_folder_mark(folder.path)) << folder.owner.native();
    if (folder.mark == Mark::inside)
      std::ofstream(folder.path / ".orvane-owner") << folder.owner.native();
  }
  // Marks whose folders went without them: this data folder's go too.
  const fs::path lost_mark = work_folder_mark(root / "orvane-job-Lost00");
  const fs::path others_lost_mark = work_folder_mark(root / "orvane-job-Lost01");
  std::ofstream(lost_mark) << data_dir.native();
  std::ofstream(others_lost_mark) << (root / "other").native();
  const int held = ::open(folders[3].path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  // A converter that outlived its server, and one of the running server.
  testing::Child orphan("/bin/sleep", marked_sleeper(folders[0].path));
  testing::Child live("/bin/sleep", marked_sleeper(folders[3].path));

  EXPECT_EQ(remove_abandoned_work_folders(root, data_dir), 3u);
  for (const auto& folder : folders) {
    EXPECT_EQ(fs::exists(folder.path / "document.pdf"), folder.stays) << folder.path;
    if (folder.mark == Mark::beside) {
      EXPECT_EQ(fs::exists(work_folder_mark(folder.path)), folder.stays) << folder.path;
    }
  }
  EXPECT_FALSE(fs::exists(lost_mark));
  EXPECT_TRUE(fs::exists(others_lost_mark));
  EXPECT_EQ(orphan.wait(5s).signal, SIGKILL);
  EXPECT_EQ(::kill(live.pid(), 0), 0) << "the running server's converter was ended";
  ::close(held);
}

// The folder holds nothing of the server's: its mark, which names the data
// folder, lies beside it, and goes when the folder has gone.
TEST(WorkFolders, AFolderIsHeldUntilItsHolderGoesAndHoldsNothingOfTheServer) {
  testing::TempDir data_dir;
  std::optional<fs::path> path;
  {
    auto folder = HeldWorkFolder::create("orvane-job-", data_dir.path());
    ASSERT_TRUE(folder.ok()) << folder.error().report();
    path = folder->path();
    EXPECT_EQ(path->parent_path(), conversion_temp_root());
    EXPECT_EQ(fs::status(*path).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_TRUE(fs::is_empty(*path));
    EXPECT_TRUE(work_folder_made_for(*path, data_dir.path()));
    EXPECT_EQ(remove_abandoned_work_folders(conversion_temp_root(), data_dir.path()), 0u);
    EXPECT_TRUE(fs::exists(*path));
  }
  EXPECT_EQ(remove_abandoned_work_folders(conversion_temp_root(), data_dir.path()), 1u);
  EXPECT_FALSE(fs::exists(*path));
  EXPECT_FALSE(fs::exists(work_folder_mark(*path)));

  // Removed by its holder: the mark goes with the hold.
  {
    auto folder = HeldWorkFolder::create("orvane-job-", data_dir.path());
    ASSERT_TRUE(folder.ok()) << folder.error().report();
    path = folder->path();
    fs::remove_all(*path);
  }
  EXPECT_FALSE(fs::exists(work_folder_mark(*path)));
}

}  // namespace
}  // namespace orvane::queue
