// Converters under the real server: stand-ins for LibreOffice (the server's
// configured program) and for the picture tool (found beside the server's
// executable, so the server runs from a link in the stand-ins' folder, with
// orvane-confine beside it) that write part of their output and then end by
// a signal, and that tell their environment.
#include <gtest/gtest.h>

#include "e2e/fault_support.hpp"
#include "fixtures/office/office_documents.hpp"
#include "integration/image_to_pdf/picture_makers.hpp"
#include "queue/document_kind.hpp"

namespace orvane::outside_faults {
namespace {

struct ConverterCase {
  const char* name;
  const char* file_name;
  // The stand-in's file name in the folder of the server's link.
  const char* program;
  // What the job's message says before the program's path.
  const char* prefix;
};

class ConverterDies : public ::testing::TestWithParam<ConverterCase> {
 protected:
  void SetUp() override {
    bin_ = fs::path(dir_.path()) / "bin";
    fs::create_directory(bin_);
    link_server_into(bin_);
    // LibreOffice is called "-env:… --headless --convert-to pdf --outdir DIR
    // INPUT", the picture tool "-s format pdf INPUT --out OUTPUT": each leaves
    // a piece of a PDF where its output goes (in its work folder, the only
    // place it may write) and dies.
    const std::string piece = "printf '%%PDF-1.7\\n1 0 obj' > \"$out\"\n";
    write_script(bin_ / "soffice", "out=\"$6/document.pdf\"\n" + piece + "kill -KILL $$\n");
    write_script(bin_ / "orvane-image-to-pdf", "out=\"$6\"\n" + piece + "kill -ABRT $$\n");
  }

  testing::TempDir dir_;
  fs::path bin_;
};

std::string contents_of(const std::string& file_name) {
  if (file_name.ends_with(".docx")) return testing::office_documents::TEXT;
  const auto jpeg = image_to_pdf_test::make_jpeg(32, 32, image_to_pdf_test::solid({10, 120, 200}));
  return {jpeg.begin(), jpeg.end()};
}

TEST_P(ConverterDies, TheJobFailsWithItsTextAndNothingIsLeftOver) {
  const ConverterCase& c = GetParam();
  ServerFixture server({.auto_print = true,
                        .env = {{"ORVANE_LIBREOFFICE", (bin_ / "soffice").string()}},
                        .program = (bin_ / "orvane-edge-server").string()});
  MultipartForm form;
  form.file("files", c.file_name, contents_of(c.file_name), "");
  auto answer = server.post_form("/api/upload", form);
  ASSERT_EQ(answer.status, 202) << answer.body;
  const std::string id = body_json(answer)["jobs"][0]["id"];

  const json failed = wait_for_status(server, id, "failed", 30s);
  EXPECT_EQ(failed["statusMessage"],
            std::string(c.prefix) + (bin_ / c.program).string() + " 执行失败");
  EXPECT_TRUE(failed["requestId"].is_null());
  // What it wrote is gone with its work folder, and the job's folder in
  // "prepared" with it.
  EXPECT_EQ(work_folders_of(server.data_dir()), std::vector<fs::path>{});
  EXPECT_FALSE(fs::exists(server.data_dir() / "prepared" / id));
  EXPECT_EQ(live_processes_mentioning((bin_ / c.program).string()), std::vector<pid_t>{});
  expect_settled(server);
}

INSTANTIATE_TEST_SUITE_P(Converters, ConverterDies,
                         ::testing::Values(ConverterCase{"LibreOfficeKilled", "季度报告.docx",
                                                         "soffice", "LibreOffice: "},
                                           ConverterCase{"PictureToolAborts", "照片.jpg",
                                                         "orvane-image-to-pdf", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

// What a converter is started with is its own: nothing of the server's
// environment (its credentials, its configuration) reaches it.
TEST(ConverterEnvironment, HoldsNothingOfTheServers) {
  testing::TempDir dir;
  const fs::path bin = fs::path(dir.path()) / "bin";
  fs::create_directory(bin);
  link_server_into(bin);
  // Each tells its environment and fails.
  for (const char* program : {"soffice", "orvane-image-to-pdf"}) {
    write_script(bin / program, "env >&2\nexit 1\n");
  }
  ServerFixture server({.auto_print = true,
                        .env = {{"ORVANE_LIBREOFFICE", (bin / "soffice").string()},
                                {"ORVANE_SERVER_ONLY", "server-secret-4711"}},
                        .program = (bin / "orvane-edge-server").string()});
  for (const char* file_name : {"季度报告.docx", "照片.jpg"}) {
    SCOPED_TRACE(file_name);
    MultipartForm form;
    form.file("files", file_name, contents_of(file_name), "");
    auto answer = server.post_form("/api/upload", form);
    ASSERT_EQ(answer.status, 202) << answer.body;
    const json failed = wait_for_status(server, body_json(answer)["jobs"][0]["id"], "failed", 30s);
    const std::string told = failed["statusMessage"];
    EXPECT_NE(told.find("HOME=/tmp/orvane-job-"), std::string::npos) << told;
    EXPECT_NE(told.find("PATH=/usr/bin:/bin"), std::string::npos) << told;
    EXPECT_EQ(told.find("server-secret-4711"), std::string::npos) << told;
    EXPECT_EQ(told.find("ORVANE_DATA_DIR"), std::string::npos) << told;
  }
  expect_settled(server);
}

}  // namespace
}  // namespace orvane::outside_faults
