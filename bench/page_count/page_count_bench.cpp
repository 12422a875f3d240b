// count_pdf_pages against "qpdf --show-npages" on the same 2,000-page PDF,
// made here with qpdf. Prints both times and their ratio (ours / qpdf's).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>

#include <benchmark/benchmark.h>
#include <qpdf/QPDF.hh>

#include "queue/page_count.hpp"
#include "report/collecting_reporter.hpp"
#include "report/figure.hpp"
#include "unit/queue/pdf_maker.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
constexpr std::size_t PAGES = 2000;

const fs::path& sample_pdf() {
  static const fs::path path = [] {
    auto p = fs::temp_directory_path() /
             ("orvane-page-count-bench-" + std::to_string(::getpid()) + ".pdf");
    orvane::testing::make_pdf(p, PAGES);
    return p;
  }();
  return path;
}

void BM_CountPdfPages(benchmark::State& state) {
  const auto& pdf = sample_pdf();
  for (auto _ : state) {
    auto pages = orvane::queue::count_pdf_pages(pdf);
    if (!pages || *pages != PAGES) state.SkipWithError("wrong count");
    benchmark::DoNotOptimize(pages);
  }
}
BENCHMARK(BM_CountPdfPages)->Unit(benchmark::kMillisecond)->UseRealTime();

// The command-line tool, as a separate process (what a shell-out would cost).
void BM_QpdfShowNpages(benchmark::State& state) {
  const std::string pdf = sample_pdf().string();
  for (auto _ : state) {
    const char* argv[] = {"qpdf", "--show-npages", pdf.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, "qpdf", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (rc != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
      state.SkipWithError("qpdf --show-npages failed");
    }
  }
}
BENCHMARK(BM_QpdfShowNpages)->Unit(benchmark::kMillisecond)->UseRealTime();

// The library on its own, reading the file through its seeking reads.
void BM_QpdfLibraryGetAllPages(benchmark::State& state) {
  const auto& pdf = sample_pdf();
  for (auto _ : state) {
    QPDF doc;
    doc.setSuppressWarnings(true);
    doc.processFile(pdf.c_str());
    benchmark::DoNotOptimize(doc.getAllPages().size());
  }
}
BENCHMARK(BM_QpdfLibraryGetAllPages)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  orvane::bench::CollectingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double ours = reporter.time("BM_CountPdfPages/real_time");
  const double cli = reporter.time("BM_QpdfShowNpages/real_time");
  const double library = reporter.time("BM_QpdfLibraryGetAllPages/real_time");
  if (ours > 0 && cli > 0) {
    std::printf("\ncount_pdf_pages / qpdf --show-npages = %.3f (target <= 1.0)\n", ours / cli);
    orvane::bench::print_figure("count_pages_vs_qpdf_show_npages", ours / cli,
                                orvane::bench::Goal::at_most, 1.0);
  }
  if (ours > 0 && library > 0) {
    std::printf("count_pdf_pages / in-process QPDF::getAllPages = %.3f\n", ours / library);
  }
  std::error_code ec;
  fs::remove(sample_pdf(), ec);
  benchmark::Shutdown();
  return 0;
}
