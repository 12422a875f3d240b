// Against the real server on loopback, in one run:
//   login        POST /api/admin/session (one Argon2id verification) against the
//                argon2 program hashing with the same parameters, alternating.
//                The login's own request cost is measured on GET
//                /api/setup/status and taken off. Goal: ratio at most 1.1.
//   login burst  32 logins at once: the server's peak resident memory stays
//                under its resident memory before the burst + 3 x 19 MiB
//                (at most two hashes run at a time).
//   pairing qr   GET /api/pairing-qr per request (a new invitation, the QR
//                code, the logo resampled, the PNG written). Goal: under 100 ms.
// Prints one FIGURE line per figure. Usage: access_bench [runs]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "report/figure.hpp"
#include "support/child_process.hpp"
#include "support/process_status.hpp"
#include "support/server_fixture.hpp"

namespace {

using namespace orvane::testing;
using orvane::bench::Goal;
using orvane::bench::print_figure;
using Clock = std::chrono::steady_clock;

const std::string PASSWORD = "a password for the benchmark";

double ms_of(const std::function<void()>& work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

HttpAnswer login(const ServerFixture& server) {
  return server.send_json("POST", "/api/admin/session",
                          R"({"username":"admin","password":")" + PASSWORD + "\"}");
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(3, std::atoi(argv[1])) : 9;
  ServerFixture server({.fresh = true, .with_cups = false});
  const auto setup = server.send_json("POST", "/api/setup",
                                      R"({"username":"admin","password":")" + PASSWORD +
                                          R"(","setupCode":")" + server.setup_code() + "\"}");
  if (setup.status != 201) {
    std::fprintf(stderr, "setup failed: %d %s\n", setup.status, setup.body.c_str());
    return 1;
  }
  const auto session = cookie_value(setup.header("set-cookie").value_or(""), "orvane_admin");

  // Login against the argon2 program with the same parameters.
  TempDir dir;
  const std::string input = dir.path() + "/password";
  std::ofstream(input, std::ios::binary) << PASSWORD;
  ChildOptions cli;
  cli.args = {"-c", "exec argon2 somesaltsalt -id -t 2 -k 19456 -p 1 -l 32 -e < \"$0\" > /dev/null",
              input};
  std::vector<double> logins, hashes, plain;
  for (int i = 0; i < runs; ++i) {
    logins.push_back(ms_of([&] {
      if (login(server).status != 200) std::fprintf(stderr, "login failed\n");
    }));
    hashes.push_back(ms_of([&] { run_child("/bin/sh", cli); }));
    plain.push_back(ms_of([&] { server.request("GET", "/api/setup/status"); }));
  }
  const double login_ms = median(logins);
  const double cli_ms = median(hashes);
  const double request_ms = median(plain);
  std::printf("login %.1f ms, request alone %.1f ms, argon2 program %.1f ms\n", login_ms,
              request_ms, cli_ms);
  const double ratio = (login_ms - request_ms) / cli_ms;
  print_figure("login_vs_argon2_cli", ratio, Goal::at_most, 1.1);

  // 32 logins at once.
  const auto base_kib = process_status_value(server.pid(), "VmRSS");
  std::vector<std::thread> burst;
  std::atomic<int> ok{0};
  std::uint64_t peak_kib = base_kib;
  std::atomic<bool> running{true};
  std::thread sampler([&] {
    while (running) {
      peak_kib = std::max(peak_kib, process_status_value(server.pid(), "VmRSS"));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  for (int i = 0; i < 32; ++i) {
    burst.emplace_back([&] { ok += login(server).status == 200; });
  }
  for (auto& t : burst) t.join();
  running = false;
  sampler.join();
  const double growth_mib = static_cast<double>(peak_kib - base_kib) / 1024.0;
  std::printf("burst: %d of 32 logins answered 200; resident %llu KiB before, peak %llu KiB\n",
              ok.load(), static_cast<unsigned long long>(base_kib),
              static_cast<unsigned long long>(peak_kib));
  print_figure("login_burst_answered", ok.load(), Goal::at_least, 32);
  print_figure("login_burst_rss_growth", growth_mib, Goal::at_most, 57, "MiB");

  // The pairing QR code per request. A session creates 20 invitations in ten
  // minutes: a new login for every 20.
  std::vector<double> qr;
  auto qr_session = session;
  for (int i = 0; i < runs; ++i) {
    if (i > 0 && i % 20 == 0) {
      qr_session = cookie_value(login(server).header("set-cookie").value_or(""), "orvane_admin");
    }
    qr.push_back(ms_of([&] {
      const auto answer = server.request("GET", "/api/pairing-qr",
                                         {cookie("orvane_admin", qr_session.value_or(""))});
      if (answer.status != 200) std::fprintf(stderr, "pairing qr failed: %d\n", answer.status);
    }));
  }
  const double qr_ms = median(qr);
  print_figure("pairing_qr_per_request", qr_ms, Goal::at_most, 100, "ms");
  return 0;
}
