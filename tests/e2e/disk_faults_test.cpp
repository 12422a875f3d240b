// The data folder on a small file system of its own: full during an upload,
// before requests, during a conversion and while the store writes a job's
// status, and read-only when the server starts; and the store locked by
// another program.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "database/database.hpp"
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

constexpr std::string_view NO_SPACE_FOR_UPLOAD = "服务器磁盘空间不足，无法保存上传的文件";
constexpr std::string_view STORE_UNAVAILABLE = "服务器暂时无法访问数据，请稍后重试";

// The three credentials of a prepared store, each alone.
std::vector<std::pair<const char*, testing::Headers>> every_credential(
    const ServerFixture& server) {
  return {{"bearer", {ServerFixture::bearer(server.device())}},
          {"pair cookie", {ServerFixture::pair_cookie(server.device())}},
          {"admin cookie", {ServerFixture::admin_cookie(server.admin())}}};
}

testing::HttpAnswer post_form_as(const ServerFixture& server, const testing::Headers& credential,
                                 const MultipartForm& form) {
  testing::Headers headers = credential;
  headers.emplace_back("content-type", form.content_type());
  return server.request("POST", "/api/upload", headers, form.body());
}

TEST(FullDisk, AnUploadThatDoesNotFitLeavesNoFileAndNoJob) {
  Tmpfs disk("2m");
  if (!disk.mounted()) GTEST_SKIP() << disk.why_not();
  {
    ServerFixture server({.data_dir = disk.path()});
    for (const auto& [name, credential] : every_credential(server)) {
      SCOPED_TRACE(name);
      MultipartForm form;
      form.file("files", "large.pdf", noise(3 * 1024 * 1024), "application/pdf");
      auto refused = post_form_as(server, credential, form);
      EXPECT_EQ(refused.status, 507) << refused.body;
      EXPECT_EQ(error_of(refused), NO_SPACE_FOR_UPLOAD);
      EXPECT_EQ(files_in(server, "inbox"), std::set<std::string>{});
      EXPECT_EQ(job_rows(server), 0);
    }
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

// A store that refuses writes is not a lost credential: every caller is
// answered as before (a device's last-seen time waits for the space), and an
// upload is refused in the system's words with nothing left of it.
TEST(FullDisk, CallersAreStillKnownAndAnUploadIsRefusedInTheSystemsWords) {
  Tmpfs disk("8m");
  if (!disk.mounted()) GTEST_SKIP() << disk.why_not();
  {
    ServerFixture server({.with_cups = false, .data_dir = disk.path()});
    ASSERT_TRUE(disk.fill_up());
    for (const auto& [name, credential] : every_credential(server)) {
      SCOPED_TRACE(name);
      auto listed = server.request("GET", "/api/jobs", credential);
      EXPECT_EQ(listed.status, 200) << listed.body;
      MultipartForm form;
      form.file("files", "small.pdf", testing::make_pdf(1), "application/pdf");
      auto refused = post_form_as(server, credential, form);
      EXPECT_EQ(refused.status, 507) << refused.body;
      EXPECT_EQ(error_of(refused), NO_SPACE_FOR_UPLOAD);
    }
    EXPECT_EQ(files_in(server, "inbox"), std::set<std::string>{});
    EXPECT_EQ(job_rows(server), 0);
    disk.give_back();
    expect_settled(server);
  }
}

// Another program holding the store's write lock past the busy timeout: the
// callers are answered at once as before. One that keeps the store from
// being read at all: a caller that cannot be checked is told so, never sent
// to the login.
TEST(LockedStore, CallersAreKnownWhileAnotherProgramWritesAndToldWhenTheStoreCannotBeRead) {
  ServerFixture server({.with_cups = false});
  const fs::path store = server.data_dir() / database::DATABASE_FILE_NAME;
  {
    auto writer = database::Connection::open(store.string());
    ASSERT_TRUE(writer.ok()) << writer.error().report();
    ASSERT_TRUE(writer->exec_batch("BEGIN IMMEDIATE").ok());
    for (const auto& [name, credential] : every_credential(server)) {
      SCOPED_TRACE(name);
      const auto asked = std::chrono::steady_clock::now();
      auto listed = server.request("GET", "/api/jobs", credential);
      EXPECT_EQ(listed.status, 200) << listed.body;
      EXPECT_LT(std::chrono::steady_clock::now() - asked,
                std::chrono::milliseconds(database::BUSY_TIMEOUT_MS / 2));
    }
    ASSERT_TRUE(writer->exec_batch("ROLLBACK").ok());
  }
  {
    // What a reader of the store needs: one of the read marks of its
    // shared-memory index, all held here (an open-file-description lock
    // meets the server's locks as another program's would).
    const fs::path index = store.string() + "-shm";
    const int fd = ::open(index.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct flock marks {};
    marks.l_type = F_WRLCK;
    marks.l_whence = SEEK_SET;
    marks.l_start = 123;
    marks.l_len = 5;
    ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &marks), 0) << std::strerror(errno);
    auto unchecked = server.device_request("GET", "/api/jobs");
    ::close(fd);
    EXPECT_EQ(unchecked.status, 503) << unchecked.body;
    EXPECT_EQ(error_of(unchecked), STORE_UNAVAILABLE);
  }
  auto again = server.device_request("GET", "/api/jobs");
  EXPECT_EQ(again.status, 200) << again.body;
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

// Where a job is when the store starts refusing its writes, and how the job
// must end once there is space again.
struct RefusalCase {
  const char* name;
  enum class Stage {
    // Being converted, with a second job waiting behind it: the first
    // cannot keep its converted file on the full disk and fails with the
    // disk's words, the second waits to be taken.
    converting,
    // Held by CUPS in a stopped queue, which is then started.
    tracked,
  } stage;
  // The server is restarted while the disk is still full.
  bool restart;
  // The first job's status and message at the end.
  const char* status;
  const char* message;
};

void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

constexpr std::string_view STATUS_REFUSED = "数据库暂时无法保存打印任务状态";
constexpr std::string_view STATUS_STORED = "数据库已恢复，打印任务继续处理";

// The lines of `log` from `from` on that hold every one of `texts`.
std::size_t lines_with(const std::string& log, std::size_t from,
                       const std::vector<std::string_view>& texts) {
  std::size_t count = 0;
  std::istringstream lines(log.substr(std::min(from, log.size())));
  for (std::string line; std::getline(lines, line);) {
    if (std::all_of(texts.begin(), texts.end(),
                    [&](std::string_view text) { return line.find(text) != std::string::npos; })) {
      ++count;
    }
  }
  return count;
}

class StoreRefusesWrites : public ::testing::TestWithParam<RefusalCase> {
 protected:
  void SetUp() override {
    bin_ = fs::path(dir_.path()) / "bin";
    fs::create_directory(bin_);
    server_ = link_server_into(bin_);
    // The picture tool leaves a good PDF where its output goes, says so in
    // its work folder (the only place it may write) and ends only when the
    // test puts "go" there.
    write_script(bin_ / "orvane-image-to-pdf", "cat > \"$6\" <<'PDF'\n" + testing::make_pdf(1) +
                                                   "\nPDF\n: > started\n"
                                                   "while [ ! -e go ]; do /bin/sleep 0.05; done\n");
  }

  // The work folder of the picture tool that has started.
  static std::optional<fs::path> started_tool(const ServerFixture& server) {
    for (const auto& folder : work_folders_of(server.data_dir())) {
      if (fs::exists(folder / "started")) return folder;
    }
    return std::nullopt;
  }

  std::string upload(const ServerFixture& server, const std::string& name,
                     const std::string& content) {
    MultipartForm form;
    form.file("files", name, content, "");
    auto answer = server.post_form("/api/upload", form);
    EXPECT_EQ(answer.status, 202) << answer.body;
    return answer.status == 202 ? body_json(answer)["jobs"][0]["id"].get<std::string>() : "";
  }

  testing::TempDir dir_;
  fs::path bin_;
  fs::path server_;
};

TEST_P(StoreRefusesWrites, TheJobEndsOnceThereIsSpaceAgain) {
  const RefusalCase& c = GetParam();
  Tmpfs disk("8m");
  if (!disk.mounted()) GTEST_SKIP() << disk.why_not();
  const testing::ServerOptions options{
      .auto_print = true, .data_dir = disk.path(), .program = server_.string()};
  ServerFixture server(options);
  const auto& cups = *server.cups();

  std::string first, second;
  if (c.stage == RefusalCase::Stage::converting) {
    const auto jpeg = image_to_pdf_test::make_jpeg(32, 32, image_to_pdf_test::solid({9, 99, 199}));
    first = upload(server, "照片.jpg", {jpeg.begin(), jpeg.end()});
    ASSERT_TRUE(eventually([&] { return started_tool(server).has_value(); }, NOTICE_TIME));
    second = upload(server, "next.pdf", testing::make_pdf(1));
    ASSERT_TRUE(disk.fill_up());
    std::ofstream(*started_tool(server) / "go").flush();
  } else {
    ASSERT_EQ(cups.tool("/usr/sbin/cupsdisable", testing::PrivateCups::QUEUE), 0);
    first = upload(server, "held.pdf", testing::make_pdf(1));
    ASSERT_TRUE(eventually(
        [&] { return get_job(server, first)["job"]["statusMessage"] == "等待打印机处理"; },
        NOTICE_TIME));
    ASSERT_TRUE(disk.fill_up());
    ASSERT_EQ(cups.tool("/usr/sbin/cupsenable", testing::PrivateCups::QUEUE), 0);
  }
  ASSERT_FALSE(first.empty());
  const auto refused_since = [&](std::size_t from) {
    return eventually([&] { return lines_with(server.log(), from, {STATUS_REFUSED}) > 0; },
                      NOTICE_TIME);
  };
  EXPECT_TRUE(refused_since(0)) << server.log();
  std::vector<std::size_t> runs{0};
  if (c.restart) {
    runs.push_back(server.log().size());
    server.restart(options);
    EXPECT_TRUE(refused_since(runs.back())) << server.log();
  }
  // The store keeps refusing for a while: the server waits without a word more.
  std::this_thread::sleep_for(2s);
  disk.give_back();

  const json done = wait_for_status(server, first, c.status, 60s);
  EXPECT_EQ(done["statusMessage"], c.message);
  if (!second.empty()) wait_for_status(server, second, "completed", 60s);

  // One warning a job and run of the server, and a word when it is stored.
  const std::string log = server.log();
  for (std::size_t run = 0; run < runs.size(); ++run) {
    const std::size_t to = run + 1 < runs.size() ? runs[run + 1] : log.size();
    const std::string part = log.substr(0, to);
    for (const auto& id : {first, second}) {
      if (id.empty()) continue;
      EXPECT_LE(lines_with(part, runs[run], {STATUS_REFUSED, id}), 1u) << log;
    }
  }
  EXPECT_GE(lines_with(log, runs.back(), {STATUS_STORED, first}), 1u) << log;
  if (c.restart && !second.empty()) {
    // The waiting job, found at the start, met the full store and waited.
    EXPECT_EQ(lines_with(log, runs.back(), {STATUS_REFUSED, second}), 1u) << log;
  }
  EXPECT_EQ(log.find("打印任务跟踪已停止"), std::string::npos) << log;

  // A job that a restart failed keeps its converted file until it is deleted.
  if (done["status"] == "failed") {
    const auto deleted = server.request("DELETE", "/api/jobs/" + first,
                                        {ServerFixture::admin_cookie(server.admin())});
    EXPECT_EQ(deleted.status, 204) << deleted.body;
  }
  expect_settled(server);
}

INSTANTIATE_TEST_SUITE_P(
    Stages, StoreRefusesWrites,
    ::testing::Values(RefusalCase{"WhileConverting", RefusalCase::Stage::converting, false,
                                  "failed", "无法写入 PDF 文件：No space left on device"},
                      RefusalCase{"WhileConvertingAcrossARestart", RefusalCase::Stage::converting,
                                  true, "failed", "服务处理任务时中断；请确认打印机状态后重试"},
                      RefusalCase{"WhileTracked", RefusalCase::Stage::tracked, false, "completed",
                                  "系统报告打印完成"},
                      RefusalCase{"WhileTrackedAcrossARestart", RefusalCase::Stage::tracked, true,
                                  "completed", "系统报告打印完成"}),
    [](const auto& info) { return std::string(info.param.name); });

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
