// The server's page count against "qpdf --show-npages" on the same file,
// alternating the two sides so that load from elsewhere hits both, on two
// PDFs of 2,000 pages: one made with qpdf, its pages written plainly; one as
// current producers write long documents, each page with 40 link
// annotations, its objects in object streams (written by qpdf); and on one
// of 8,000 such pages whose page tree lists them in another order than they
// lie in the object streams (as after pages were moved and the file saved
// again), which the count must read with each stream decoded once. Ours is the
// whole path the server takes: a permit, a work folder, orvane-pdf-examine
// started confined through the command runner, its answer read, the folder
// removed. Goals: at most the time of qpdf's own command on the plain PDF, at
// most 1.5 of it on the linked and the shuffled ones (qpdf reads only the
// tree's /Count; the count reads every page), and the program's peak memory
// on each of them at most 64 MiB. For the record it also times the examination program started
// bare and the library's count inside this process.
// Usage: page_count_bench [runs]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/hostile/hostile_documents.hpp"
#include "pdf-examine/page_count.hpp"
#include "process/command_runner.hpp"
#include "queue/page_count.hpp"
#include "report/figure.hpp"
#include "support/child_process.hpp"
#include "support/own_programs.hpp"
#include "support/process_status.hpp"
#include "support/run_sync.hpp"
#include "unit/queue/pdf_maker.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace orvane;
using Clock = std::chrono::steady_clock;
constexpr std::size_t PAGES = 2000;
constexpr std::size_t SHUFFLED_PAGES = 8000;
constexpr int LINKS = 40;
constexpr double MIB = 1024.0 * 1024.0;

double millis_of(const std::function<void()>& work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void fail(const std::string& what) {
  std::fprintf(stderr, "page_count_bench: %s\n", what.c_str());
  std::exit(1);
}

// Runs the program with its output thrown away; fails unless it exits with
// 0. Gives its peak resident memory in bytes, read from /proc while it runs
// (its rusage would count this program's memory too: the child shares it
// until it starts the program).
double spawn_and_wait(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) fail(args[0] + " cannot be started");
  std::uint64_t peak = 0;
  int status = 0;
  for (;;) {
    const std::uint64_t now = testing::process_memory_bytes(pid, "VmHWM");
    if (waitpid(pid, &status, WNOHANG) == pid) break;
    peak = std::max(peak, now);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail(args[0] + " failed");
  return static_cast<double>(peak);
}

struct Timings {
  double ours = 0;
  double qpdf = 0;
  double bare = 0;
  double library = 0;
  double peak_bytes = 0;
};

// The four counts of `pdf` (of `pages` pages), `runs` times each in turn;
// medians, and the bare program's largest peak.
Timings time_counts(const queue::PdfExaminer& examiner, const fs::path& pdf, std::size_t pages,
                    int runs) {
  const std::string program = testing::pdf_examine_program().string();
  std::vector<double> ours, qpdf, bare, library;
  double peak = 0;
  for (int run = 0; run < runs; ++run) {
    ours.push_back(millis_of([&] {
      auto count = testing::run_sync(queue::spawn_pdf_page_count(examiner, pdf));
      if (!count || *count != pages) fail("the server's count of " + pdf.string() + " is wrong");
    }));
    qpdf.push_back(millis_of([&] { spawn_and_wait({"/usr/bin/qpdf", "--show-npages", pdf}); }));
    bare.push_back(millis_of([&] {
      peak = std::max(peak, spawn_and_wait({program, "count", pdf}));
    }));
    library.push_back(millis_of([&] {
      auto count = pdf_examine::count_pdf_pages(pdf);
      if (!count || *count != pages) fail("the library's count of " + pdf.string() + " is wrong");
    }));
  }
  return {median(ours), median(qpdf), median(bare), median(library), peak};
}

void print_timings(const char* what, int runs, const Timings& t) {
  std::printf(
      "%s, median of %d: the server's count %.1f ms, qpdf --show-npages %.1f ms; "
      "orvane-pdf-examine started bare %.1f ms (peak %.1f MiB), the library in this "
      "process %.1f ms\n",
      what, runs, t.ours, t.qpdf, t.bare, t.peak_bytes / MIB, t.library);
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 40;
  testing::TempDir dir;
  const fs::path plain = fs::path(dir.path()) / "manual.pdf";
  testing::make_pdf(plain, PAGES);
  const fs::path linked = fs::path(dir.path()) / "linked.pdf";
  {
    std::ofstream out(linked, std::ios::binary);
    out << testing::hostile::with_object_streams(
        testing::hostile::pdf_with_links(static_cast<int>(PAGES), LINKS));
  }
  const fs::path shuffled = fs::path(dir.path()) / "moved.pdf";
  {
    std::ofstream out(shuffled, std::ios::binary);
    out << testing::hostile::pdf_with_links(static_cast<int>(SHUFFLED_PAGES), LINKS, true);
  }

  auto pool = runtime::make_blocking_pool(2);
  const queue::PdfExaminer examiner{testing::pdf_examine_program(),
                                    process::default_command_runner(), pool,
                                    std::make_shared<const fs::path>(dir.path())};
  const Timings plain_times = time_counts(examiner, plain, PAGES, runs);
  const Timings linked_times = time_counts(examiner, linked, PAGES, runs);
  // Each of its counts takes a quarter of a second or more.
  const int shuffled_runs = std::max(3, runs / 8);
  const Timings shuffled_times = time_counts(examiner, shuffled, SHUFFLED_PAGES, shuffled_runs);
  pool->join();

  print_timings("2,000 pages written plainly", runs, plain_times);
  print_timings("2,000 pages of 40 links each in object streams", runs, linked_times);
  print_timings("8,000 pages of 40 links each in object streams, listed in another order",
                shuffled_runs, shuffled_times);
  bench::print_figure("count_pages_vs_qpdf_show_npages", plain_times.ours / plain_times.qpdf,
                      bench::Goal::at_most, 1.0);
  bench::print_figure("count_linked_pages_vs_qpdf_show_npages",
                      linked_times.ours / linked_times.qpdf, bench::Goal::at_most, 1.5);
  bench::print_figure("count_linked_pages_peak_mib", linked_times.peak_bytes / MIB,
                      bench::Goal::at_most, 64, "MiB");
  bench::print_figure("count_moved_pages_vs_qpdf_show_npages",
                      shuffled_times.ours / shuffled_times.qpdf, bench::Goal::at_most, 1.5);
  bench::print_figure("count_moved_pages_peak_mib", shuffled_times.peak_bytes / MIB,
                      bench::Goal::at_most, 64, "MiB");
  return 0;
}
