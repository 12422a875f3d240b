// 300 paired callers ask the real server, under a service's open-files limit
// and with a private cupsd, for its printers (a few for the status and for
// the printer's options) at once and again and again. The printer commands
// their requests start are shared: no caller gets an error, only a few lpstat
// and lpoptions run at once (counted in /proc), and an ordinary PDF printed
// meanwhile reaches CUPS.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/uuid.hpp"
#include "database/job_status.hpp"
#include "database/jobs.hpp"
#include "support/open_files.hpp"
#include "support/process_status.hpp"
#include "support/sample_documents.hpp"
#include "support/server_fixture.hpp"

namespace orvane::hostile_test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::ServerFixture;

constexpr std::size_t SERVER_FILES = 1024;
constexpr std::size_t CALLERS = 300;
constexpr auto FLOOD_TIME = 8s;
constexpr auto ANSWER_PATIENCE = 60s;
// The shared commands of requests (four at most), and the printer watch's
// and the print worker's own, one each.
constexpr std::size_t MOST_COMMANDS_AT_ONCE = 4 + 2;
// Each child the server starts costs it a fork of its whole address space,
// which in a sanitizer build under load takes a large part of a second: the
// print's own steps take long here. The benchmark holds the print to 15 s in
// an optimised build.
constexpr auto PRINT_PATIENCE = 90s;

// The most lpstat and lpoptions children of `pid` seen at once, sampled
// from /proc until stopped.
class CommandCount {
 public:
  explicit CommandCount(pid_t pid) : pid_(pid), thread_([this] { sample(); }) {}
  ~CommandCount() { stop(); }
  CommandCount(const CommandCount&) = delete;
  CommandCount& operator=(const CommandCount&) = delete;

  void stop() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
  }
  std::size_t most() const { return most_; }

 private:
  void sample() {
    while (running_) {
      std::size_t now = 0;
      for (const auto& process : testing::all_processes()) {
        if (process.parent != pid_ || !process.live()) continue;
        const std::string name = testing::process_name(process.pid);
        if (name == "lpstat" || name == "lpoptions") ++now;
      }
      if (now > most_) most_ = now;
      std::this_thread::sleep_for(2ms);
    }
  }

  pid_t pid_;
  std::atomic<bool> running_{true};
  std::atomic<std::size_t> most_{0};
  std::thread thread_;
};

// What the callers got: answers by status (0: none in time, or the
// connection failed), and the first few answers other than 200.
struct Answers {
  std::mutex mutex;
  std::map<int, std::size_t> statuses;
  std::vector<std::string> odd;

  void add(const std::string& target, int status, const std::string& body) {
    std::lock_guard lock(mutex);
    ++statuses[status];
    if (status != 200 && odd.size() < 10)
      odd.push_back(fmt::format("{} {} {}", target, status, body));
  }
};

// One caller: asks `target` over a kept-alive connection until told to stop.
void ask_again_and_again(unsigned short port, const std::string& token, const std::string& target,
                         const std::atomic<bool>& stop, Answers& answers) {
  const std::string request =
      testing::request_text("GET", target, {testing::bearer(token)}, {}, true);
  std::unique_ptr<testing::HttpConnection> connection;
  while (!stop) {
    try {
      if (!connection)
        connection = std::make_unique<testing::HttpConnection>(port, ANSWER_PATIENCE);
      const auto answer = connection->exchange(request);
      answers.add(target, answer.status, answer.body.substr(0, 200));
      if (answer.header("connection") == "close") connection.reset();
    } catch (const std::exception& e) {
      if (stop) break;
      answers.add(target, 0, e.what());
      connection.reset();
    }
  }
}

std::string stored_status(const ServerFixture& server, const std::string& id) {
  auto job = database::blocking::find_job(server.db(), *parse_uuid(id));
  return job && *job ? std::string(database::job_status_text((*job)->status)) : "";
}

// An ordinary PDF, uploaded by the paired device and printed on its own:
// the seconds until CUPS held its job, or what went wrong.
struct Print {
  std::optional<double> seconds;
  std::string trouble;
};

Print print_ordinary_pdf(const ServerFixture& server) {
  const auto start = Clock::now();
  try {
    testing::MultipartForm form;
    form.file("files", "通知.pdf", testing::make_pdf(2), "application/pdf");
    const auto uploaded = server.post_form("/api/upload", form);
    if (uploaded.status != 202)
      return {{}, fmt::format("upload: {} {}", uploaded.status, uploaded.body)};
    const std::string id = nlohmann::json::parse(uploaded.body)["jobs"][0]["id"].get<std::string>();
    std::string status;
    while (Clock::now() - start < PRINT_PATIENCE) {
      status = stored_status(server, id);
      if (status == "submitted" || status == "printing" || status == "completed") {
        return {std::chrono::duration<double>(Clock::now() - start).count(), ""};
      }
      std::this_thread::sleep_for(100ms);
    }
    return {{}, fmt::format("the job is \"{}\" after {} s", status, PRINT_PATIENCE.count())};
  } catch (const std::exception& e) {
    return {{}, e.what()};
  }
}

TEST(PrinterFlood, CallersShareAFewPrinterCommandsAndAPrintGoesOn) {
  testing::raise_own_open_files_limit();
  ServerFixture server(
      {.auto_print = true, .open_files_limit = {{.soft = SERVER_FILES, .hard = SERVER_FILES}}});
  // Most callers ask for the printer list; every tenth for the status or
  // the printer's options.
  const std::string targets[] = {
      "/api/status", std::string("/api/printers/") + testing::PrivateCups::QUEUE + "/capabilities"};
  auto target_of = [&](std::size_t caller) {
    return caller % 10 == 0 ? targets[(caller / 10) % 2] : std::string("/api/printers");
  };

  CommandCount commands(server.pid());
  Answers answers;
  std::atomic<bool> stop = false;
  std::vector<std::thread> callers;
  for (std::size_t i = 0; i < CALLERS; ++i) {
    callers.emplace_back(ask_again_and_again, server.port(), server.device().token, target_of(i),
                         std::cref(stop), std::ref(answers));
  }

  // An ordinary PDF while the callers go on: uploaded, printed on its own.
  std::this_thread::sleep_for(2s);
  const auto start = Clock::now();
  const Print print = print_ordinary_pdf(server);
  std::this_thread::sleep_until(start + FLOOD_TIME);
  stop = true;
  for (auto& caller : callers) caller.join();
  commands.stop();

  std::cout << "answers:";
  for (const auto& [code, count] : answers.statuses) std::cout << " " << code << ": " << count;
  std::cout << "; lpstat and lpoptions at once: at most " << commands.most()
            << "; the PDF in CUPS after "
            << (print.seconds ? fmt::format("{:.1f} s", *print.seconds) : "-") << "\n";
  EXPECT_TRUE(print.seconds) << print.trouble;
  EXPECT_EQ(answers.statuses.size(), 1u) << "every caller is answered 200";
  EXPECT_GT(answers.statuses[200], CALLERS);
  for (const auto& odd : answers.odd) ADD_FAILURE() << odd;
  EXPECT_LE(commands.most(), MOST_COMMANDS_AT_ONCE);
  const std::string log = server.log();
  EXPECT_EQ(log.find("Too many open files"), std::string::npos) << log.substr(0, 4000);
}

}  // namespace
}  // namespace orvane::hostile_test
