// What `cmake --install` makes of this build: the server and the four programs it runs from its
// own folder, and nothing else. The installed server, started from there, turns a picture into the
// PDF that goes to the printer and counts its pages.
#include <gtest/gtest.h>

#include <set>

#include "integration/jobs_api/jobs_api_support.hpp"
#include "support/sample_documents.hpp"

namespace orvane::jobs_api_test {
namespace {

std::set<std::string> files_under(const fs::path& root) {
  std::set<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_directory()) names.insert(fs::relative(entry.path(), root).string());
  }
  return names;
}

TEST(Install, TheInstalledServerConvertsAPictureWithTheToolBesideIt) {
  testing::TempDir prefix;
  testing::ChildOptions install;
  install.args = {"--install", ORVANE_BUILD_DIR, "--prefix", prefix.path()};
  const auto installed = testing::run_child(ORVANE_CMAKE, install);
  ASSERT_EQ(installed.exit_status, 0) << installed.out << installed.err;
  const fs::path bin = fs::path(prefix.path()) / ORVANE_INSTALL_BINDIR;
  const std::string folder = ORVANE_INSTALL_BINDIR;
  EXPECT_EQ(files_under(prefix.path()),
            (std::set<std::string>{folder + "/orvane-edge-server", folder + "/orvane-image-to-pdf",
                                   folder + "/orvane-pdf-examine", folder + "/orvane-job-launcher",
                                   folder + "/orvane-confine"}));

  ServerFixture server({.auto_print = true, .program = (bin / "orvane-edge-server").string()});
  MultipartForm form;
  form.file("files", "照片.png", testing::make_png(), "image/png");
  const auto answer = server.post_form("/api/upload", form);
  ASSERT_EQ(answer.status, 202) << answer.body;
  const std::string id = body_json(answer)["jobs"][0]["id"];

  const json done = wait_for_status(server, id, "completed", 60s);
  EXPECT_EQ(done["pageCount"], 1) << done.dump();
  EXPECT_EQ(server.cups()->job_attributes(cups_number(done))["document-format"], "application/pdf");
}

}  // namespace
}  // namespace orvane::jobs_api_test
