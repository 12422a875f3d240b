// The data folder on a small file system of its own: full during an upload
// and during a conversion, and read-only when the server starts.
#include <gtest/gtest.h>

#include <fstream>

#include "e2e/fault_support.hpp"
#include "integration/image_to_pdf/picture_makers.hpp"
#include "support/sample_documents.hpp"

namespace orvane::outside_faults {
namespace {

// Bytes that neither compress nor repeat.
std::string noise(std::size_t size) {
  std::string bytes(size, '\0');
  std::uint32_t state = 2463534242u;
  for (auto& byte : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    byte = static_cast<char>(state);
  }
  return bytes;
}

// A picture of noise: its PDF is about as large as the picture.
std::string noisy_jpeg() {
  const auto bytes = image_to_pdf_test::make_jpeg(640, 640, [](std::uint32_t x, std::uint32_t y) {
    const std::uint32_t h = (x * 2654435761u) ^ (y * 2246822519u) ^ (x * y * 3266489917u);
    return image_to_pdf_test::Rgb{static_cast<std::uint8_t>(h), static_cast<std::uint8_t>(h >> 8),
                                  static_cast<std::uint8_t>(h >> 16)};
  });
  return {bytes.begin(), bytes.end()};
}

TEST(FullDisk, AnUploadThatDoesNotFitLeavesNoFileAndNoJob) {
  Tmpfs disk("2m");
  if (!disk.mounted()) GTEST_SKIP() << disk.why_not();
  {
    ServerFixture server({.data_dir = disk.path()});
    MultipartForm form;
    form.file("files", "large.pdf", noise(3 * 1024 * 1024), "application/pdf");
    auto refused = server.post_form("/api/upload", form);
    EXPECT_EQ(refused.status, 500) << refused.body;
    EXPECT_EQ(error_of(refused), "服务器错误");
    EXPECT_EQ(files_in(server, "inbox"), std::set<std::string>{});
    EXPECT_EQ(job_rows(server), 0);
    expect_settled(server);

    // The space is free again for the next upload.
    MultipartForm small;
    small.file("files", "small.pdf", testing::make_pdf(1), "application/pdf");
    auto accepted = server.post_form("/api/upload", small);
    ASSERT_EQ(accepted.status, 202) << accepted.body;
    EXPECT_EQ(job_rows(server), 1);
    expect_settled(server);
  }
}

TEST(FullDisk, AConversionThatDoesNotFitFailsTheJobAndLeavesNoOutput) {
  Tmpfs disk("8m");
  if (!disk.mounted()) GTEST_SKIP() << disk.why_not();
  {
    ServerFixture server({.auto_print = false, .data_dir = disk.path()});
    MultipartForm form;
    const std::string picture = noisy_jpeg();
    form.file("files", "照片.jpg", picture, "image/jpeg");
    auto answer = server.post_form("/api/upload", form);
    ASSERT_EQ(answer.status, 202) << answer.body;
    const std::string id = body_json(answer)["jobs"][0]["id"];

    // Room for the store's writes, not for the picture's PDF.
    const fs::path filler = disk.path() / "filler";
    const std::uint64_t keep = 160 * 1024;
    ASSERT_GT(disk.free_bytes(), keep + picture.size());
    std::ofstream(filler, std::ios::binary) << std::string(disk.free_bytes() - keep, 'x');
    ASSERT_LT(disk.free_bytes(), picture.size());

    ASSERT_EQ(server.device_request("POST", "/api/jobs/" + id + "/print").status, 202);
    const json failed = wait_for_status(server, id, "failed", 30s);
    EXPECT_EQ(failed["statusMessage"], "无法写入 PDF 文件：No space left on device");
    EXPECT_FALSE(fs::exists(server.data_dir() / "prepared" / id));
    fs::remove(filler);
    expect_settled(server);

    // With room again the same document prints.
    auto again = server.device_request("POST", "/api/jobs/" + id + "/print");
    ASSERT_EQ(again.status, 202) << again.body;
    wait_for_status(server, body_json(again)["job"]["id"], "completed", 30s);
    expect_settled(server);
  }
}

// The names, sizes and times of everything in a folder tree.
std::set<std::string> snapshot(const fs::path& root) {
  std::set<std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    std::error_code ec;
    const auto size = entry.is_regular_file() ? entry.file_size() : 0;
    const auto time = fs::last_write_time(entry.path(), ec).time_since_epoch().count();
    entries.insert(entry.path().string() + " " + std::to_string(size) + " " + std::to_string(time));
  }
  return entries;
}

class ReadOnlyDataFolder : public ::testing::TestWithParam<bool> {};

TEST_P(ReadOnlyDataFolder, EndsTheStartWithTheSystemsErrorAndWritesNothing) {
  const bool with_store = GetParam();
  Tmpfs disk("4m");
  if (!disk.mounted()) GTEST_SKIP() << disk.why_not();
  testing::ChildOptions options;
  options.env = {
      {"ORVANE_DATA_DIR", disk.path().string()}, {"ORVANE_HOST", "127.0.0.1"}, {"NO_COLOR", "1"}};
  options.unset_env = {"ORVANE_SETUP_CODE", "ORVANE_PUBLIC_URL", "SPDLOG_LEVEL"};
  if (with_store) {
    options.args = {"--check-data"};
    ASSERT_EQ(testing::run_child(testing::server_program(), options).exit_status, 0);
    options.args.clear();
  }
  if (!disk.make_read_only()) GTEST_SKIP() << disk.why_not();
  const auto before = snapshot(disk.path());

  options.env["ORVANE_PORT"] = std::to_string(testing::free_tcp_port());
  const auto result = testing::run_child(testing::server_program(), options);
  EXPECT_EQ(result.exit_status, 1) << result.out;
  EXPECT_EQ(result.err, "Error: Read-only file system (os error 30)\n");
  EXPECT_EQ(result.out.find("已启动"), std::string::npos) << result.out;
  EXPECT_EQ(snapshot(disk.path()), before);
}

INSTANTIATE_TEST_SUITE_P(Folders, ReadOnlyDataFolder, ::testing::Values(false, true),
                         [](const auto& info) {
                           return std::string(info.param ? "WithAStore" : "Empty");
                         });

}  // namespace
}  // namespace orvane::outside_faults
