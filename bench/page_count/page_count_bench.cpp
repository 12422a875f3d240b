// The server's page count of a 2,000-page PDF (made here with qpdf) against
// "qpdf --show-npages" on the same file, alternating the two sides so that
// load from elsewhere hits both. Ours is the whole path the server takes: a
// permit, a work folder, orvane-pdf-examine started confined through the
// command runner, its answer read, the folder removed. Goal: at most the time
// of qpdf's own command. For the record it also times the examination program
// started bare and the library's count inside this process.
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
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pdf-examine/page_count.hpp"
#include "process/command_runner.hpp"
#include "queue/page_count.hpp"
#include "report/figure.hpp"
#include "support/child_process.hpp"
#include "support/own_programs.hpp"
#include "support/run_sync.hpp"
#include "unit/queue/pdf_maker.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace orvane;
using Clock = std::chrono::steady_clock;
constexpr std::size_t PAGES = 2000;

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

// Runs the program with its output thrown away; fails unless it exits with 0.
void spawn_and_wait(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  if (rc != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    fail(args[0] + " failed");
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 40;
  testing::TempDir dir;
  const fs::path pdf = fs::path(dir.path()) / "manual.pdf";
  testing::make_pdf(pdf, PAGES);

  auto pool = runtime::make_blocking_pool(2);
  const queue::PdfExaminer examiner{testing::pdf_examine_program(),
                                    process::default_command_runner(), pool,
                                    std::make_shared<const fs::path>(dir.path())};
  const std::string program = testing::pdf_examine_program().string();

  std::vector<double> ours, qpdf, bare, library;
  for (int run = 0; run < runs; ++run) {
    ours.push_back(millis_of([&] {
      auto pages = testing::run_sync(queue::spawn_pdf_page_count(examiner, pdf));
      if (!pages || *pages != PAGES) fail("the server's count is wrong");
    }));
    qpdf.push_back(millis_of([&] { spawn_and_wait({"/usr/bin/qpdf", "--show-npages", pdf}); }));
    bare.push_back(millis_of([&] { spawn_and_wait({program, "count", pdf}); }));
    library.push_back(millis_of([&] {
      auto pages = pdf_examine::count_pdf_pages(pdf);
      if (!pages || *pages != PAGES) fail("the library's count is wrong");
    }));
  }
  pool->join();

  std::printf(
      "2,000 pages, median of %d: the server's count %.1f ms, qpdf --show-npages %.1f ms; "
      "orvane-pdf-examine started bare %.1f ms, the library in this process %.1f ms\n",
      runs, median(ours), median(qpdf), median(bare), median(library));
  bench::print_figure("count_pages_vs_qpdf_show_npages", median(ours) / median(qpdf),
                      bench::Goal::at_most, 1.0);
  return 0;
}
