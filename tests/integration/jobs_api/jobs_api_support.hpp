// Helpers of the job API tests: JSON answers, waiting for a job's status,
// the data folder's upload files.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/server_fixture.hpp"

namespace orvane::jobs_api_test {

using nlohmann::json;
using testing::HttpAnswer;
using testing::MultipartForm;
using testing::ServerFixture;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline json body_json(const HttpAnswer& answer) {
  auto parsed = json::parse(answer.body, nullptr, false);
  EXPECT_FALSE(parsed.is_discarded()) << answer.status << " " << answer.body;
  return parsed;
}

// The error text of a JSON error answer ("" when it is none).
inline std::string error_of(const HttpAnswer& answer) {
  auto parsed = json::parse(answer.body, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("error")) return {};
  return parsed["error"].get<std::string>();
}

inline json get_job(const ServerFixture& server, const std::string& id) {
  auto answer = server.device_request("GET", "/api/jobs/" + id);
  EXPECT_EQ(answer.status, 200) << answer.body;
  return body_json(answer);
}

// Polls the job until its status is `status` (or the time is up); gives
// the job as last read.
inline json wait_for_status(const ServerFixture& server, const std::string& id,
                            const std::string& status, std::chrono::seconds timeout = 120s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  json job;
  for (;;) {
    job = get_job(server, id)["job"];
    if (job["status"] == status || std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(job["status"], status) << job.dump();
  return job;
}

// The names of the files directly in a folder of the data folder.
inline std::set<std::string> files_in(const ServerFixture& server, const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(server.data_dir() / folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The names of the document previews' work folders in the conversion root.
inline std::set<std::string> preview_folders() {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator("/tmp")) {
    const auto name = entry.path().filename().string();
    if (name.rfind("orvane-preview-", 0) == 0) names.insert(name);
  }
  return names;
}

// The CUPS job number of a job's request id ("Test_Printer-12" gives 12).
inline int cups_number(const json& job) {
  const std::string request_id = job["requestId"].get<std::string>();
  return std::stoi(request_id.substr(request_id.rfind('-') + 1));
}

}  // namespace orvane::jobs_api_test
