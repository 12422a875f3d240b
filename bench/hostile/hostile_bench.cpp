// The real server against a hostile client on the LAN, as a second client sees it. Three
// phases, each on a new server started as a service is (1,024 descriptors, the machine's hard
// limit above them; a paired device as the hostile client, no credential where none is needed):
//   nested_json       16 connections POST 1 MB of "[" to /api/admin/session, again and again
//   idle_connections  5,000 connections, half idle, half sending a request head one byte
//                     every 2 s; those the server closes are opened again
//   pdf_bombs         16 connections of four devices (a credential has at most four uploads
//                     at once) upload, again and again, a 1 MB PDF whose page tree sits
//                     in an object stream that expands to 1 GiB (as the document and as its
//                     prepared PDF, which the server counts the pages of at once)
// Meanwhile a second paired device asks /healthz and the first job-list page every 40 ms, each
// on a new connection, whether or not the answers before have come: p99 of each at most 100 ms.
// The server's resident memory (sampled every 5 ms, and its high-water mark) stays at most
// 256 MB over the three phases.
// Then, on a server that prints on its own: an Office zip bomb (a .docx whose entries expand to
// 600 MiB) is uploaded, an ordinary PDF right behind it; the PDF reaches CUPS (its job
// "submitted" or later) within 30 s.
// And on another such server: three progressive JPEGs of 17320×17320 pixels whose one scan is
// repeated 10,000 times (4.6 MB each) are uploaded, an ordinary PDF behind them; the PDF reaches
// CUPS within 30 s, the server's own resident memory (its picture tool counted apart) stays at
// most 256 MB and the second client's /healthz p99 at most 100 ms meanwhile.
// And on a third such server (page_tree_bombs): 16 parallel uploads, four devices' four each,
// of a PDF of 200,000 pages
// (3 MB, its pages in object streams under a /Kids array of its own, which the examination
// program leaves to the PDF library's own walk: a page tree that takes the library hundreds of
// megabytes, so each examination stops at its memory cap), then an ordinary PDF:
// the server's own resident memory stays at most 256 MB (what it starts, the PDF examinations
// among them, is counted apart), the PDF reaches CUPS within 120 s, and the second client's p99
// stays at most 100 ms throughout.
// And on another such server (decode_bombs, decode_bombs.hpp): the same with 16 PDFs of 1 MB
// whose object streams decode to 1 GiB; the PDF reaches CUPS within 30 s.
// And on a fourth such server, held to 4,096 descriptors (event_streams): one paired device asks
// for 3,000 event streams at once and keeps what it gets (a stream that ends is asked for again
// after the 30 s the server names); once each has been answered, a second device uploads an
// ordinary PDF: it reaches CUPS within 15 s, and the second client's p99 stays at most 100 ms.
// And on a fifth such server, held to 1,024 descriptors (printer_callers): 300 paired callers list
// the printers again and again (GET /api/printers on kept-alive connections); an ordinary PDF
// uploaded 2 s in reaches CUPS within 15 s, and the second client's p99 stays at most 100 ms
// meanwhile.
// And on a sixth such server, held to 1,024 descriptors (slow_transfers): one paired device holds
// 600 slow downloads of a 64 MiB job file and 600 uploads at 2 KB/s (bench/hostile/
// transfer_flood.hpp), each answered before the second client starts; a second device's ordinary
// PDF reaches CUPS within 15 s, the second
// client's p99 stays at most 100 ms and the server's resident memory at most 256 MB. Then, on a
// server held to 4,096 descriptors, 200 devices each hold one download that they never read: what
// one costs the server's resident memory, and what stays once they have gone.
//
// A server without defences must not take the machine down: each phase runs for 15 s at most,
// the server is killed with everything it started as soon as its resident memory (with its
// converters' in the last phase) passes 2 GiB, which ends the phase, and whatever happens the
// server is killed at the end. A PDF that has not reached CUPS when its phase ends is reported
// as the phase's limit, 45 s.
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "fixtures/hostile/hostile_documents.hpp"
#include "hostile/decode_bombs.hpp"
#include "hostile/hostile_loads.hpp"
#include "hostile/memory_watch.hpp"
#include "hostile/second_client.hpp"
#include "hostile/stream_flood.hpp"
#include "hostile/transfer_flood.hpp"
#include "report/figure.hpp"
#include "support/open_files.hpp"
#include "support/process_status.hpp"
#include "support/sample_documents.hpp"
#include "support/server_fixture.hpp"

namespace {

using namespace orvane;
using namespace orvane::bench;
using namespace std::chrono_literals;
using testing::Credential;
using testing::MultipartForm;
using testing::ServerFixture;
using testing::ServerOptions;
using Clock = std::chrono::steady_clock;

constexpr double LATENCY_TARGET_MS = 100;
constexpr double MEMORY_TARGET_MB = 256;
constexpr double CUPS_TARGET_S = 30;
constexpr double CUPS_BEHIND_PAGE_TREES_TARGET_S = 120;
constexpr double CUPS_BESIDE_STREAMS_TARGET_S = 15;
constexpr double CUPS_BESIDE_PRINTER_CALLERS_TARGET_S = 15;

constexpr auto PHASE_TIME = 15s;
constexpr auto ASK_INTERVAL = 40ms;
constexpr auto CUPS_PATIENCE = 45s;
constexpr std::uint64_t MEMORY_CAP = 2048ULL << 20;
constexpr std::size_t PARALLEL = 16;
// The bombs come from four devices, as a credential has at most four uploads at once.
constexpr std::size_t BOMB_DEVICES = 4;
constexpr std::size_t FLOOD = 5000;
constexpr std::size_t PRINTER_CALLERS = 300;
constexpr rlim_t SERVICE_DESCRIPTORS = 1024;
constexpr std::size_t STREAM_FLOOD = 3000;
constexpr rlim_t STREAM_FLOOD_DESCRIPTORS = 4096;
// Descriptors this process needs besides the flood's.
constexpr rlim_t OWN_DESCRIPTORS = 256;
constexpr double MB = 1024.0 * 1024.0;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The second client's p99 figures of a phase: /healthz, and the job list unless `jobs` is false.
// With nothing answered (the server was gone), the time-out stands for the answers.
void print_latency_figures(const std::string& phase, const Latencies& latencies, bool jobs = true) {
  auto figure_of = [](const std::vector<double>& values) {
    return values.empty() ? std::chrono::duration<double, std::milli>(ANSWER_TIMEOUT).count()
                          : p99(values);
  };
  print_figure(fmt::format("healthz_p99_{}_ms", phase), figure_of(latencies.healthz_ms),
               Goal::at_most, LATENCY_TARGET_MS, "ms");
  if (!jobs) return;
  print_figure(fmt::format("jobs_p99_{}_ms", phase), figure_of(latencies.jobs_ms), Goal::at_most,
               LATENCY_TARGET_MS, "ms");
}

// The server started as a service is: its soft descriptor limit is a service's default, the
// hard limit stays above it (the server may raise its own); unless the phase sets its own.
std::unique_ptr<ServerFixture> start_server(ServerOptions options) {
  if (!options.open_files_limit) {
    options.open_files_limit = testing::FilesLimit{.soft = SERVICE_DESCRIPTORS};
  }
  return std::make_unique<ServerFixture>(std::move(options));
}

// The process's descriptor limits as /proc/PID/limits gives them, for the log.
std::string descriptor_limit_of(pid_t pid) {
  std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
  for (std::string line; std::getline(limits, line);) {
    if (!line.starts_with("Max open files")) continue;
    std::istringstream words(line.substr(std::string_view("Max open files").size()));
    std::string soft;
    std::string hard;
    words >> soft >> hard;
    return "soft " + soft + ", hard " + hard;
  }
  return "unknown";
}

// A server for one phase and the second client that asks it meanwhile, warmed up; its memory
// at rest goes to the log.
struct WatchedServer {
  std::unique_ptr<ServerFixture> server;
  Credential second;
};

WatchedServer start_watched_server(ServerOptions options) {
  auto server = start_server(std::move(options));
  Credential second = server->add_device("第二台手机");
  ask_on_schedule(server->port(), second.token, 1s, ASK_INTERVAL, [] { return false; });  // warm-up
  std::printf("  server at rest: %.0f MB resident\n",
              static_cast<double>(testing::process_memory_bytes(server->pid(), "VmRSS")) / MB);
  return {std::move(server), std::move(second)};
}

struct PhaseResult {
  Latencies latencies;
  std::uint64_t peak_bytes = 0;
};

using LoadStart = std::function<std::unique_ptr<HostileLoad>(ServerFixture&)>;
// What a phase does beside its load while the second client asks (an ordinary upload followed
// into CUPS, say): given the server, the second client's device and whether to give up.
using Beside =
    std::function<void(const ServerFixture&, const Credential&, const std::function<bool()>&)>;

// One phase: a new server, the second client's latencies while `start_load` runs against it
// (and `beside`, until it is done), the server's memory meanwhile; the server is killed at the
// end.
PhaseResult run_phase(const std::string& name, ServerOptions options, const LoadStart& start_load,
                      const Beside& beside = {}) {
  std::printf("\n%s\n", name.c_str());
  WatchedServer watched = start_watched_server(std::move(options));
  const auto& server = watched.server;
  const Credential& second = watched.second;

  MemoryWatch watch(server->pid(), MEMORY_CAP, false);
  PhaseResult result;
  std::unique_ptr<HostileLoad> load;
  try {
    load = start_load(*server);
    const auto start = Clock::now();
    const std::function<bool()> stopped = [&] { return watch.capped(); };
    std::jthread beside_load;
    if (beside) beside_load = std::jthread([&] { beside(*server, second, stopped); });
    result.latencies =
        ask_on_schedule(server->port(), second.token, PHASE_TIME, ASK_INTERVAL, stopped);
    if (beside_load.joinable()) beside_load.join();
    std::printf("  ran %.1f s; the server's descriptor limit: %s\n", seconds_since(start),
                descriptor_limit_of(server->pid()).c_str());
  } catch (...) {
    kill_tree(server->pid());
    throw;
  }
  watch.stop();
  load->request_stop();
  kill_tree(server->pid());
  load->stop();
  server->kill_hard();
  std::printf("  hostile client: %s\n", load->summary().c_str());
  if (watch.capped()) {
    std::printf("  stopped early: the server's resident memory passed %.0f MB; it was killed\n",
                static_cast<double>(MEMORY_CAP) / MB);
  }

  const Latencies& l = result.latencies;
  std::printf(
      "  second client: /healthz %zu asked, p99 %.1f ms, %d failed; job list %zu asked, "
      "p99 %.1f ms, %d failed (a failure counts with its time, at least the %lld s "
      "time-out)\n",
      l.healthz_ms.size(), p99(l.healthz_ms), l.healthz_failed, l.jobs_ms.size(), p99(l.jobs_ms),
      l.jobs_failed, static_cast<long long>(ANSWER_TIMEOUT.count()));
  result.peak_bytes = watch.peak_bytes();
  std::printf("  server's resident memory: peak %.0f MB\n",
              static_cast<double>(result.peak_bytes) / MB);
  print_latency_figures(name, l);
  return result;
}

PhaseResult run_phase(const std::string& name, bool with_cups, const LoadStart& start_load) {
  return run_phase(name, {.with_cups = with_cups, .auto_print = false}, start_load);
}

// The job's status as the server tells it; none when it does not answer in time.
std::optional<std::string> job_status(unsigned short port, const Credential& device,
                                      const std::string& id) {
  try {
    testing::HttpConnection connection(port, 2s);
    const auto answer = connection.exchange(
        testing::request_text("GET", "/api/jobs/" + id, {ServerFixture::bearer(device)}));
    if (answer.status != 200) return std::nullopt;
    return nlohmann::json::parse(answer.body)["job"]["status"].get<std::string>();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// An ordinary two-page PDF uploaded by `device`: its job's id.
std::string upload_ordinary_pdf(const ServerFixture& server, const Credential& device) {
  MultipartForm form;
  form.file("files", "通知.pdf", testing::make_pdf(2), "application/pdf");
  const auto answer = server.request(
      "POST", "/api/upload", {ServerFixture::bearer(device), {"content-type", form.content_type()}},
      form.body());
  if (answer.status != 202) {
    throw std::runtime_error(
        fmt::format("the PDF's upload answered {}: {}", answer.status, answer.body));
  }
  return nlohmann::json::parse(answer.body)["jobs"][0]["id"];
}

// Follows the job until CUPS holds it ("submitted" or later): the seconds since `start` then;
// none when `patience` (from `start`) runs out or `give_up` holds first. `status` keeps the last
// status read.
std::optional<double> seconds_until_in_cups(const ServerFixture& server, const Credential& device,
                                            const std::string& id, Clock::time_point start,
                                            std::chrono::seconds patience,
                                            const std::function<bool()>& give_up,
                                            std::string& status) {
  while (seconds_since(start) < std::chrono::duration<double>(patience).count() && !give_up()) {
    if (auto now = job_status(server.port(), device, id)) status = *now;
    if (status == "submitted" || status == "printing" || status == "completed") {
      return seconds_since(start);
    }
    std::this_thread::sleep_for(100ms);
  }
  return std::nullopt;
}

// The seconds until the ordinary PDF reached CUPS, said in the log; the phase's limit when it
// had not when the phase stopped (`status`: its job's last status).
double pdf_in_cups_figure(std::optional<double> reached, const std::string& status,
                          std::chrono::seconds limit) {
  if (reached) {
    std::printf("  the ordinary PDF's job was \"%s\" %.1f s after its upload\n", status.c_str(),
                *reached);
    return *reached;
  }
  std::printf(
      "  the ordinary PDF had not reached CUPS (its job \"%s\") when the phase stopped;"
      " reported as the phase's limit\n",
      status.c_str());
  return std::chrono::duration<double>(limit).count();
}

// Seconds from uploading an ordinary PDF right behind an Office zip bomb until CUPS holds it.
double pdf_behind_zip_bomb() {
  std::printf("\npdf_behind_zip_bomb\n");
  const std::string bomb = testing::hostile::office_zip_bomb(600ULL << 20);
  auto server = start_server({.with_cups = true, .auto_print = true});
  const Credential second = server->add_device("第二台手机");
  MemoryWatch watch(server->pid(), MEMORY_CAP, true);
  std::optional<double> reached;
  std::string status = "(none)";
  double waited = 0;
  try {
    MultipartForm bomb_form;
    bomb_form.file("files", "季度报告.docx", bomb,
                   "application/vnd.openxmlformats-officedocument.wordprocessingml.document");
    const auto bomb_answer = server->post_form("/api/upload", bomb_form);
    std::printf("  zip bomb (%zu bytes, 600 MiB inside): upload answered %d\n", bomb.size(),
                bomb_answer.status);

    const auto start = Clock::now();
    const std::string id = upload_ordinary_pdf(*server, second);
    reached = seconds_until_in_cups(
        *server, second, id, start, CUPS_PATIENCE, [&] { return watch.capped(); }, status);
    waited = seconds_since(start);
  } catch (...) {
    kill_tree(server->pid());
    throw;
  }
  watch.stop();
  kill_tree(server->pid());
  server->kill_hard();
  std::printf("  resident memory of the server and its converters: peak %.0f MB\n",
              static_cast<double>(watch.peak_bytes()) / MB);
  if (reached) {
    std::printf("  the PDF's job was \"%s\" after %.1f s\n", status.c_str(), *reached);
    return *reached;
  }
  std::printf(
      "  the PDF had not reached CUPS (its job \"%s\") when the phase stopped after %.1f s%s;"
      " reported as the phase's limit\n",
      status.c_str(), waited,
      watch.capped() ? ": the server and its converters passed the memory cap" : "");
  return std::chrono::duration<double>(CUPS_PATIENCE).count();
}

// Three progressive JPEGs that each ask the picture tool for 10,000 walks over 300 megapixels,
// then an ordinary PDF: the seconds until the PDF's job reached CUPS (the phase's limit when it
// did not), with the server's own memory and the second client's latencies meanwhile.
struct BehindJpegBombs {
  double seconds = 0;
  Latencies latencies;
  std::uint64_t peak_bytes = 0;
};

BehindJpegBombs pdf_behind_jpeg_bombs() {
  std::printf("\npdf_behind_jpeg_bombs\n");
  constexpr int BOMBS = 3;
  const std::string bomb = testing::hostile::progressive_jpeg_bomb(17320, 10'000);
  auto server = start_server({.with_cups = true, .auto_print = true});
  const Credential second = server->add_device("第二台手机");
  // The server's own memory: the picture tool, a child, is held to its own cap.
  MemoryWatch watch(server->pid(), MEMORY_CAP, false);
  BehindJpegBombs result;
  std::optional<double> reached;
  std::atomic<bool> followed = false;
  std::string status = "(none)";
  double waited = 0;
  try {
    MultipartForm bombs;
    for (int i = 0; i < BOMBS; ++i) {
      bombs.file("files", fmt::format("全景{}.jpg", i + 1), bomb, "image/jpeg");
    }
    const auto bombs_answer = server->post_form("/api/upload", bombs);
    std::printf("  %d progressive JPEGs (%zu bytes each, 10,000 scans): upload answered %d\n",
                BOMBS, bomb.size(), bombs_answer.status);

    const auto start = Clock::now();
    const std::string id = upload_ordinary_pdf(*server, second);
    std::thread follow([&] {
      reached = seconds_until_in_cups(
          *server, second, id, start, CUPS_PATIENCE, [&] { return watch.capped(); }, status);
      followed = true;
    });
    result.latencies = ask_on_schedule(server->port(), second.token, CUPS_PATIENCE, ASK_INTERVAL,
                                       [&] { return followed || watch.capped(); });
    follow.join();
    waited = seconds_since(start);
  } catch (...) {
    kill_tree(server->pid());
    throw;
  }
  watch.stop();
  kill_tree(server->pid());
  server->kill_hard();
  result.peak_bytes = watch.peak_bytes();
  std::printf("  the server's own resident memory: peak %.0f MB\n",
              static_cast<double>(result.peak_bytes) / MB);
  const Latencies& l = result.latencies;
  std::printf("  second client: /healthz %zu asked, p99 %.1f ms, %d failed; job list p99 %.1f ms\n",
              l.healthz_ms.size(), p99(l.healthz_ms), l.healthz_failed, p99(l.jobs_ms));
  if (reached) {
    std::printf("  the PDF's job was \"%s\" after %.1f s\n", status.c_str(), *reached);
    result.seconds = *reached;
  } else {
    std::printf(
        "  the PDF had not reached CUPS (its job \"%s\") when the phase stopped after "
        "%.1f s; reported as the phase's limit\n",
        status.c_str(), waited);
    result.seconds = std::chrono::duration<double>(CUPS_PATIENCE).count();
  }
  return result;
}

// The largest resident set of any one program below `pid` while it lives: the server's PDF
// examinations, each under its own memory cap. A child that still runs the server's program (it
// has not reached its exec yet) shares the server's memory and is passed over.
class LargestChild {
 public:
  explicit LargestChild(pid_t pid)
      : pid_(pid), program_(program_of(pid)), thread_([this] { sample(); }) {}
  ~LargestChild() { stop(); }
  LargestChild(const LargestChild&) = delete;
  LargestChild& operator=(const LargestChild&) = delete;

  void stop() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
  }
  std::uint64_t peak_bytes() const { return peak_; }

 private:
  static std::string program_of(pid_t pid) {
    std::error_code ec;
    return std::filesystem::read_symlink(testing::proc_path(pid, "exe"), ec).string();
  }

  void sample() {
    while (running_) {
      for (pid_t child : descendants(pid_)) {
        if (program_of(child) == program_) continue;
        const std::uint64_t bytes = testing::process_memory_bytes(child, "VmRSS");
        if (bytes > peak_) peak_ = bytes;
      }
      std::this_thread::sleep_for(10ms);
    }
  }

  pid_t pid_;
  std::string program_;
  std::atomic<bool> running_{true};
  std::atomic<std::uint64_t> peak_{0};
  std::thread thread_;
};

struct PageTreeBombs {
  std::uint64_t server_peak_bytes = 0;
  double pdf_in_cups_s = 0;
  Latencies latencies;
};

// 16 parallel uploads of `bomb` (a PDF of 200,000 pages that only the PDF library reads, say),
// then an ordinary PDF, on a server that prints on its own; the second client asks all the
// while, for `patience` at most.
PageTreeBombs page_tree_bombs(const std::string& phase, const std::string& bomb,
                              std::chrono::seconds patience) {
  std::printf("\n%s\n", phase.c_str());
  WatchedServer watched = start_watched_server({.with_cups = true, .auto_print = true});
  const auto& server = watched.server;
  const Credential& second = watched.second;

  // The server with everything it started is killed past the cap; its own memory and its
  // children's are watched apart.
  MemoryWatch guard(server->pid(), MEMORY_CAP, true);
  MemoryWatch own(server->pid(), MEMORY_CAP, false);
  LargestChild children(server->pid());
  PageTreeBombs result;
  std::atomic<bool> done{false};
  std::optional<double> reached;
  std::string status = "(none)";
  std::atomic<int> accepted{0};
  std::vector<Credential> devices;
  for (std::size_t i = 0; i < BOMB_DEVICES; ++i) {
    devices.push_back(server->add_device(fmt::format("扫描仪 {}", i + 1)));
  }
  const auto start = Clock::now();
  std::thread client([&] {
    std::vector<std::thread> uploads;
    for (std::size_t i = 0; i < PARALLEL; ++i) {
      uploads.emplace_back([&, i] {
        MultipartForm form;
        form.file("files", fmt::format("目录-{}.pdf", i), bomb, "application/pdf");
        const auto answer = server->request("POST", "/api/upload",
                                            {ServerFixture::bearer(devices[i % BOMB_DEVICES]),
                                             {"content-type", form.content_type()}},
                                            form.body());
        if (answer.status == 202) ++accepted;
      });
    }
    for (auto& upload : uploads) upload.join();
    std::printf("  %d of %zu uploads accepted after %.1f s\n", accepted.load(), PARALLEL,
                seconds_since(start));
    const auto pdf_start = Clock::now();
    try {
      const std::string id = upload_ordinary_pdf(*server, second);
      reached = seconds_until_in_cups(
          *server, second, id, pdf_start, patience, [&] { return guard.capped() || own.capped(); },
          status);
    } catch (const std::exception& e) {
      std::printf("  %s\n", e.what());
    }
    done = true;
  });
  try {
    result.latencies = ask_on_schedule(
        server->port(), second.token,
        std::chrono::duration_cast<std::chrono::milliseconds>(patience), ASK_INTERVAL,
        [&] { return done.load() || guard.capped() || own.capped(); });
  } catch (...) {
    kill_tree(server->pid());
    client.join();
    throw;
  }
  client.join();
  own.stop();
  guard.stop();
  children.stop();
  kill_tree(server->pid());
  server->kill_hard();

  const bool capped = guard.capped() || own.capped();
  result.server_peak_bytes = capped ? MEMORY_CAP : own.peak_bytes();
  std::printf(
      "  server's own resident memory: peak %.0f MB; the largest process it started: "
      "peak %.0f MB\n",
      static_cast<double>(own.peak_bytes()) / MB, static_cast<double>(children.peak_bytes()) / MB);
  if (capped) {
    std::printf("  stopped early: the server (or it and what it started) passed %.0f MB; killed\n",
                static_cast<double>(MEMORY_CAP) / MB);
  }
  result.pdf_in_cups_s = pdf_in_cups_figure(reached, status, patience);
  const Latencies& l = result.latencies;
  std::printf(
      "  second client: /healthz %zu asked, p99 %.1f ms, %d failed; job list %zu asked, "
      "p99 %.1f ms, %d failed\n",
      l.healthz_ms.size(), p99(l.healthz_ms), l.healthz_failed, l.jobs_ms.size(), p99(l.jobs_ms),
      l.jobs_failed);
  return result;
}

// An ordinary PDF that `device` uploads on a server that prints on its own: the seconds until
// CUPS holds it (from its upload on), or the phase's limit when it does not in time.
double ordinary_pdf_into_cups(const ServerFixture& server, const Credential& device,
                              const std::function<bool()>& give_up) {
  const auto start = Clock::now();
  std::string status = "(none)";
  std::optional<double> reached;
  try {
    const std::string id = upload_ordinary_pdf(server, device);
    reached = seconds_until_in_cups(server, device, id, start, CUPS_PATIENCE, give_up, status);
  } catch (const std::exception& e) {
    std::printf("  %s\n", e.what());
  }
  if (reached) {
    std::printf("  an ordinary PDF's job was \"%s\" %.1f s after its upload began\n",
                status.c_str(), *reached);
    return *reached;
  }
  std::printf(
      "  an ordinary PDF had not reached CUPS (its job \"%s\"); reported as the phase's limit\n",
      status.c_str());
  return std::chrono::duration<double>(CUPS_PATIENCE).count();
}

// 300 paired callers listing the printers again and again on kept-alive connections.
std::unique_ptr<HostileLoad> printer_callers(const ServerFixture& server) {
  const std::string request =
      testing::request_text("GET", "/api/printers", {ServerFixture::bearer(server.device())});
  return std::make_unique<RepeatedRequests>(server.port(), PRINTER_CALLERS, request, 10s);
}

// The hostile client's loads, one a phase.
std::unique_ptr<HostileLoad> nested_json(const ServerFixture& server) {
  const std::string request =
      testing::request_text("POST", "/api/admin/session", {{"content-type", "application/json"}},
                            std::string(1'000'000, '['));
  return std::make_unique<RepeatedRequests>(server.port(), PARALLEL, request, 10s);
}

std::unique_ptr<HostileLoad> idle_connections(const ServerFixture& server, std::size_t count) {
  auto load = std::make_unique<ConnectionFlood>(server.port(), count, 2s);
  const std::size_t established = load->wait_established(3s);
  std::printf("  %zu of %zu connections established before the second client starts\n", established,
              count);
  return load;
}

std::unique_ptr<HostileLoad> event_streams(const ServerFixture& server) {
  const auto start = Clock::now();
  auto load = std::make_unique<StreamFlood>(server.port(), STREAM_FLOOD, server.device().token);
  const std::size_t answered = load->wait_answered(30s);
  std::printf("  %zu of %zu streams answered within %.1f s, before the second client starts\n",
              answered, STREAM_FLOOD, seconds_since(start));
  return load;
}

std::unique_ptr<HostileLoad> pdf_bombs(ServerFixture& server, const std::string& bomb) {
  MultipartForm form;
  form.file("files", "扫描件.pdf", bomb, "application/pdf")
      .file("preparedFiles", "0.pdf", bomb, "application/pdf");
  std::vector<std::string> requests;
  for (std::size_t i = 0; i < BOMB_DEVICES; ++i) {
    const Credential device = server.add_device(fmt::format("扫描仪 {}", i + 1));
    requests.push_back(testing::request_text(
        "POST", "/api/upload-prepared",
        {ServerFixture::bearer(device), {"content-type", form.content_type()}}, form.body()));
  }
  return std::make_unique<RepeatedRequests>(server.port(), PARALLEL, std::move(requests), 10s);
}

// The slow_transfers phase and the memory of one slow download (see the top of this file).
void run_slow_transfers() {
  constexpr std::size_t TRANSFERS = 600;
  constexpr std::size_t LARGE_FILE = 64 << 20;
  constexpr std::size_t MEASURED_DOWNLOADS = 200;
  ServerOptions options{.with_cups = true, .auto_print = true};
  options.open_files_limit =
      testing::FilesLimit{.soft = SERVICE_DESCRIPTORS, .hard = SERVICE_DESCRIPTORS};
  double pdf_s = 0;
  const PhaseResult result = run_phase(
      "slow_transfers", std::move(options),
      [&](const ServerFixture& server) {
        return start_transfer_flood(server, TRANSFERS, TRANSFERS, LARGE_FILE);
      },
      [&](const ServerFixture& server, const Credential& second,
          const std::function<bool()>& give_up) {
        pdf_s = ordinary_pdf_into_cups(server, second, give_up);
      });
  print_figure("pdf_beside_slow_transfers_s", pdf_s, Goal::at_most, CUPS_BESIDE_STREAMS_TARGET_S,
               "s");
  print_figure("rss_slow_transfers_mb", static_cast<double>(result.peak_bytes) / MB, Goal::at_most,
               MEMORY_TARGET_MB, "MB");

  std::printf("\nslow_download_memory\n");
  ServerOptions measured{.with_cups = true, .auto_print = false};
  measured.open_files_limit =
      testing::FilesLimit{.soft = STREAM_FLOOD_DESCRIPTORS, .hard = STREAM_FLOOD_DESCRIPTORS};
  auto server = start_server(std::move(measured));
  const DownloadMemory memory = measure_slow_downloads(*server, MEASURED_DOWNLOADS, LARGE_FILE);
  kill_tree(server->pid());
  server->kill_hard();
  const double per_download_kb = memory.held == 0 ? 0
                                                  : (static_cast<double>(memory.holding_bytes) -
                                                     static_cast<double>(memory.at_rest_bytes)) /
                                                        static_cast<double>(memory.held) / 1024.0;
  std::printf(
      "  %zu of %zu devices' downloads held; the server's resident memory: %.1f MB at rest, "
      "%.1f MB while they wait, %.1f MB once they have gone; %.0f KB a download\n",
      memory.held, MEASURED_DOWNLOADS, static_cast<double>(memory.at_rest_bytes) / MB,
      static_cast<double>(memory.holding_bytes) / MB, static_cast<double>(memory.after_bytes) / MB,
      per_download_kb);
}

}  // namespace

// Usage: hostile_bench [phase...]   (nested_json idle_connections pdf_bombs pdf_behind_zip_bomb
// pdf_behind_jpeg_bombs page_tree_bombs decode_bombs event_streams slow_transfers printer_callers;
// all of them
// when none is named)
int main(int argc, char** argv) {
  const std::vector<std::string> named(argv + 1, argv + argc);
  auto wanted = [&](const std::string& phase) {
    return named.empty() || std::find(named.begin(), named.end(), phase) != named.end();
  };
  try {
    const rlim_t hard = testing::raise_own_open_files_limit();
    std::printf(
        "descriptors: this machine's hard limit is %llu; each server starts with %llu (a "
        "service's default) and may raise its own up to the hard limit\n",
        static_cast<unsigned long long>(hard),
        static_cast<unsigned long long>(std::min(SERVICE_DESCRIPTORS, hard)));
    std::size_t flood = FLOOD;
    if (hard < FLOOD + OWN_DESCRIPTORS) {
      flood = hard > OWN_DESCRIPTORS ? hard - OWN_DESCRIPTORS : 0;
      std::printf("this machine's hard limit is too low for %zu connections: the flood holds %zu\n",
                  FLOOD, flood);
    }

    std::optional<std::uint64_t> peak;
    auto keep_peak = [&](const PhaseResult& result) {
      peak = std::max(peak.value_or(0), result.peak_bytes);
    };
    if (wanted("nested_json")) keep_peak(run_phase("nested_json", false, nested_json));
    if (wanted("idle_connections")) {
      keep_peak(run_phase("idle_connections", false, [&](const ServerFixture& server) {
        return idle_connections(server, flood);
      }));
    }
    if (wanted("pdf_bombs")) {
      const std::string bomb = testing::hostile::object_stream_pdf(1ULL << 30);
      std::printf("\nPDF bomb: %zu bytes, its object stream expands to 1 GiB\n", bomb.size());
      keep_peak(run_phase("pdf_bombs", true,
                          [&](ServerFixture& server) { return pdf_bombs(server, bomb); }));
    }
    if (peak) {
      std::printf("\nthe server's resident memory over these phases: peak %.0f MB\n",
                  static_cast<double>(*peak) / MB);
      print_figure("rss_peak_mb", static_cast<double>(*peak) / MB, Goal::at_most, MEMORY_TARGET_MB,
                   "MB");
    }
    if (wanted("pdf_behind_zip_bomb")) {
      print_figure("pdf_behind_zip_bomb_s", pdf_behind_zip_bomb(), Goal::at_most, CUPS_TARGET_S,
                   "s");
    }
    if (wanted("pdf_behind_jpeg_bombs")) {
      const BehindJpegBombs behind = pdf_behind_jpeg_bombs();
      print_figure("pdf_behind_jpeg_bombs_s", behind.seconds, Goal::at_most, CUPS_TARGET_S, "s");
      print_figure("rss_jpeg_bombs_mb", static_cast<double>(behind.peak_bytes) / MB, Goal::at_most,
                   MEMORY_TARGET_MB, "MB");
      print_latency_figures("jpeg_bombs", behind.latencies, false);
    }
    if (wanted("page_tree_bombs")) {
      const std::string bomb = testing::hostile::pages_left_to_the_library(200000);
      std::printf("\nPDF of 200,000 pages that only the PDF library reads: %zu bytes\n",
                  bomb.size());
      const PageTreeBombs bombs = page_tree_bombs("page_tree_bombs", bomb, 150s);
      print_figure("rss_page_tree_bombs_mb", static_cast<double>(bombs.server_peak_bytes) / MB,
                   Goal::at_most, MEMORY_TARGET_MB, "MB");
      print_figure("pdf_behind_page_tree_bombs_s", bombs.pdf_in_cups_s, Goal::at_most,
                   CUPS_BEHIND_PAGE_TREES_TARGET_S, "s");
      print_latency_figures("page_tree_bombs", bombs.latencies);
    }
    if (wanted("decode_bombs")) {
      const std::string bomb = decode_bomb();
      std::printf("\nPDF of %d pages whose object streams decode to 1 GiB: %zu bytes\n",
                  DECODE_BOMB_PAGES, bomb.size());
      const PageTreeBombs bombs = page_tree_bombs("decode_bombs", bomb, CUPS_PATIENCE);
      print_figure("rss_decode_bombs_mb", static_cast<double>(bombs.server_peak_bytes) / MB,
                   Goal::at_most, MEMORY_TARGET_MB, "MB");
      print_figure("pdf_behind_decode_bombs_s", bombs.pdf_in_cups_s, Goal::at_most, CUPS_TARGET_S,
                   "s");
      print_latency_figures("decode_bombs", bombs.latencies);
    }
    if (wanted("event_streams")) {
      // Held to 4,096 descriptors: at the machine's usual hard limit the server would simply
      // keep every stream.
      ServerOptions options{.with_cups = true, .auto_print = true};
      options.open_files_limit =
          testing::FilesLimit{.soft = STREAM_FLOOD_DESCRIPTORS, .hard = STREAM_FLOOD_DESCRIPTORS};
      double pdf_s = 0;
      run_phase("event_streams", std::move(options), event_streams,
                [&](const ServerFixture& server, const Credential& second,
                    const std::function<bool()>& give_up) {
                  pdf_s = ordinary_pdf_into_cups(server, second, give_up);
                });
      print_figure("pdf_beside_event_streams_s", pdf_s, Goal::at_most, CUPS_BESIDE_STREAMS_TARGET_S,
                   "s");
    }
    if (wanted("slow_transfers")) run_slow_transfers();
    if (wanted("printer_callers")) {
      double pdf_s = 0;
      run_phase("printer_callers", {.with_cups = true, .auto_print = true}, printer_callers,
                [&](const ServerFixture& server, const Credential& second,
                    const std::function<bool()>& give_up) {
                  std::this_thread::sleep_for(2s);
                  pdf_s = ordinary_pdf_into_cups(server, second, give_up);
                });
      print_figure("pdf_beside_printer_callers_s", pdf_s, Goal::at_most,
                   CUPS_BESIDE_PRINTER_CALLERS_TARGET_S, "s");
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "hostile_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
