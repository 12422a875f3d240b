// The HTTP engine side by side with nginx, in one run:
//   requests/s  the embedded page (GET /) over 64 keep-alive connections, measured by wrk. Our
//               server and nginx (serving the same bytes with the same header fields, one worker
//               per core, its open-file cache on as for any static site, no access log) run in
//               turn on the same half of the cores, wrk on the other half (with 2 cores: one
//               each); the rounds alternate which server goes first. Goal: at least 0.8 of nginx.
//   memory      our server's resident memory with 1,000 kept-alive connections that each made one
//               request and then stay idle. Goal: under 30 MB.
// Usage: http_bench [seconds per round] [rounds] [server program, to measure another build]
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "http/bench_process.hpp"
#include "report/figure.hpp"
#include "support/open_files.hpp"
#include "support/process_status.hpp"

namespace {

namespace fs = std::filesystem;
using namespace orvane::bench;
using orvane::testing::process_memory_bytes;

const std::string NGINX_PROGRAM = "/usr/sbin/nginx";
const std::string WRK_PROGRAM = "/usr/bin/wrk";
constexpr int LOAD_CONNECTIONS = 64;
constexpr int IDLE_CONNECTIONS = 1000;
constexpr double REQUESTS_GOAL = 0.8;
constexpr double MEMORY_GOAL_MB = 30.0;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "http_bench: %s\n", what.c_str());
  std::exit(1);
}

double megabytes(std::uint64_t bytes) { return static_cast<double>(bytes) / 1e6; }

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// A temporary folder that nginx's workers (which may run as another user) can read.
struct WorkDir {
  WorkDir() {
    std::string pattern = (fs::temp_directory_path() / "orvane-http-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) fail("cannot create a work folder");
    path = pattern;
    ::chmod(path.c_str(), 0755);
  }
  ~WorkDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  fs::path path;
};

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  if (!out) fail("cannot write " + path.string());
}

// nginx answering every request with `page`: the same bytes and the same header fields as ours.
std::string nginx_config(const fs::path& dir, unsigned short port, std::size_t workers,
                         const HttpAnswer& page) {
  std::string content_type = "application/octet-stream";
  std::string added;
  for (const auto& [name, value] : page.headers) {
    if (name == "content-length" || name == "connection") continue;
    if (name == "content-type") {
      content_type = value;
      continue;
    }
    std::string quoted;
    for (char c : value) {
      if (c == '"' || c == '\\') quoted += '\\';
      quoted += c;
    }
    added += "      add_header " + name + " \"" + quoted + "\" always;\n";
  }
  const std::string d = dir.string();
  std::ostringstream conf;
  conf << "daemon off;\nmaster_process on;\nworker_processes " << workers << ";\n"
       << "pid " << d << "/nginx.pid;\nerror_log " << d << "/nginx-error.log warn;\n"
       << "events { worker_connections 4096; }\n"
       << "http {\n  access_log off;\n  server_tokens off;\n  etag off;\n"
       << "  open_file_cache max=64 inactive=60s;\n  open_file_cache_valid 60s;\n"
       << "  keepalive_requests 1000000;\n  keepalive_timeout 60s;\n"
       << "  client_body_temp_path " << d << "/body;\n  proxy_temp_path " << d << "/proxy;\n"
       << "  fastcgi_temp_path " << d << "/fastcgi;\n  uwsgi_temp_path " << d << "/uwsgi;\n"
       << "  scgi_temp_path " << d << "/scgi;\n"
       << "  types { }\n  default_type \"" << content_type << "\";\n"
       << "  server {\n    listen 127.0.0.1:" << port << ";\n    root " << d << "/www;\n"
       << "    location / {\n      try_files /index.html =404;\n"
       << added << "    }\n  }\n}\n";
  return conf.str();
}

// One wrk run; gives requests per second.
double run_wrk(const WorkDir& dir, unsigned short port, const std::vector<int>& cores,
               int seconds) {
  const fs::path output = dir.path / "wrk.txt";
  const std::size_t threads = std::min<std::size_t>(cores.size(), LOAD_CONNECTIONS);
  Child wrk(
      {WRK_PROGRAM, "-t" + std::to_string(threads), "-c" + std::to_string(LOAD_CONNECTIONS),
       "-d" + std::to_string(seconds) + "s", "http://127.0.0.1:" + std::to_string(port) + "/"},
      cores, {}, output);
  if (wrk.wait() != 0) fail("wrk failed:\n" + tail_of(output));
  std::ifstream in(output);
  std::string line;
  double rate = 0;
  while (std::getline(in, line)) {
    if (line.find("Non-2xx") != std::string::npos ||
        line.find("Socket errors") != std::string::npos) {
      fail("wrk saw failed requests:\n" + tail_of(output));
    }
    if (line.starts_with("Requests/sec:")) rate = std::strtod(line.c_str() + 13, nullptr);
  }
  if (rate <= 0) fail("no rate in wrk's output:\n" + tail_of(output));
  return rate;
}

// Resident memory of our fresh server: idle, and with IDLE_CONNECTIONS kept-alive connections.
void measure_memory(pid_t server, unsigned short port) {
  const std::uint64_t idle = process_memory_bytes(server, "VmRSS");
  std::vector<HttpConnection> connections;
  connections.reserve(IDLE_CONNECTIONS);
  for (int i = 0; i < IDLE_CONNECTIONS; ++i) {
    HttpConnection& c = connections.emplace_back(port);
    auto answer = c.get("/");
    if (!answer || answer->status != 200) fail("a kept-alive connection got no page");
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::uint64_t loaded = process_memory_bytes(server, "VmRSS");
  std::printf("memory       idle %.1f MB, with %d kept-alive connections %.1f MB (%.1f KB each)\n",
              megabytes(idle), IDLE_CONNECTIONS, megabytes(loaded),
              static_cast<double>(loaded - std::min(loaded, idle)) / 1e3 / IDLE_CONNECTIONS);
  print_figure("resident_memory_1000_keepalive", megabytes(loaded), Goal::at_most, MEMORY_GOAL_MB,
               "MB");
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const std::string server_program = argc > 3 ? argv[3] : ORVANE_SERVER_PROGRAM;
  for (const auto& program : {server_program, NGINX_PROGRAM, WRK_PROGRAM}) {
    if (!fs::exists(program)) fail(program + " is missing (scripts/setup installs it)");
  }
  // A thousand connections need as many descriptors, here and in the server.
  orvane::testing::raise_own_open_files_limit();

  const std::vector<int> cores = usable_cores();
  const std::size_t half = std::max<std::size_t>(1, cores.size() / 2);
  std::vector<int> server_cores(cores.begin(), cores.begin() + static_cast<long>(half));
  std::vector<int> load_cores =
      cores.size() > 1 ? std::vector<int>(cores.begin() + static_cast<long>(half), cores.end())
                       : cores;
  std::printf("cores        %zu: servers on %s, wrk on %s\n", cores.size(),
              core_list(server_cores).c_str(), core_list(load_cores).c_str());

  WorkDir dir;
  fs::create_directories(dir.path / "data");
  fs::create_directories(dir.path / "www");
  ::chmod((dir.path / "www").c_str(), 0755);

  const unsigned short our_port = free_port();
  Child ours({server_program}, server_cores,
             {{"ORVANE_HOST", "127.0.0.1"},
              {"ORVANE_PORT", std::to_string(our_port)},
              {"ORVANE_DATA_DIR", (dir.path / "data").string()},
              {"SPDLOG_LEVEL", "off"}},
             dir.path / "server.log");
  auto page = wait_for_answer(our_port, "/", std::chrono::seconds(30));
  if (!page || page->status != 200)
    fail("our server did not serve /:\n" + tail_of(dir.path / "server.log"));
  measure_memory(ours.pid(), our_port);

  write_file(dir.path / "www" / "index.html", page->body);
  ::chmod((dir.path / "www" / "index.html").c_str(), 0644);
  const unsigned short nginx_port = free_port();
  write_file(dir.path / "nginx.conf",
             nginx_config(dir.path, nginx_port, server_cores.size(), *page));
  Child nginx({NGINX_PROGRAM, "-e", (dir.path / "nginx-error.log").string(), "-p",
               dir.path.string(), "-c", (dir.path / "nginx.conf").string()},
              server_cores, {}, dir.path / "nginx.log");
  auto nginx_page = wait_for_answer(nginx_port, "/", std::chrono::seconds(10));
  if (!nginx_page || nginx_page->status != 200 || nginx_page->body != page->body) {
    fail("nginx did not serve the page:\n" + tail_of(dir.path / "nginx-error.log"));
  }

  std::printf("requests/s   GET / (%zu bytes), %d connections, %d s per round\n", page->body.size(),
              LOAD_CONNECTIONS, seconds);
  run_wrk(dir, our_port, load_cores, 1);  // warm both up
  run_wrk(dir, nginx_port, load_cores, 1);
  std::vector<double> our_rates, nginx_rates;
  for (int round = 0; round < rounds; ++round) {
    if (round % 2 == 0) {
      our_rates.push_back(run_wrk(dir, our_port, load_cores, seconds));
      nginx_rates.push_back(run_wrk(dir, nginx_port, load_cores, seconds));
    } else {
      nginx_rates.push_back(run_wrk(dir, nginx_port, load_cores, seconds));
      our_rates.push_back(run_wrk(dir, our_port, load_cores, seconds));
    }
    std::printf("  round %d    ours %.0f  nginx %.0f  ratio %.3f\n", round + 1, our_rates.back(),
                nginx_rates.back(), our_rates.back() / nginx_rates.back());
  }
  const double ours_median = median(our_rates);
  const double nginx_median = median(nginx_rates);
  std::printf("  median     ours %.0f  nginx %.0f requests/s\n", ours_median, nginx_median);
  print_figure("requests_per_s_vs_nginx", ours_median / nginx_median, Goal::at_least,
               REQUESTS_GOAL);
  return 0;
}
