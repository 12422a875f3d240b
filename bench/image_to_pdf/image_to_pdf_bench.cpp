// orvane-image-to-pdf against img2pdf on a 12-megapixel JPEG (both embed the
// JPEG without re-encoding). Reports, per run:
//   time_ratio       our time / img2pdf's time (goal: at most 1.0)
//   overhead_bytes   our PDF size minus the JPEG size (goal: at most 4096)
//   img2pdf_overhead_bytes   the same for img2pdf
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <jpeglib.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "report/collecting_reporter.hpp"
#include "report/figure.hpp"

// The parent's environment, handed to posix_spawn in run so that the converters start with the
// same variables as the benchmark itself.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// The path comes from the build through a macro. Both programs must be given as paths, because run
// starts them with posix_spawn, which does not search PATH.
const std::string TOOL = ORVANE_IMAGE_TO_PDF;
const std::string IMG2PDF = "/usr/bin/img2pdf";

// The input shared by both benchmarks. jpeg_size is the baseline subtracted from each PDF's size,
// so it must be read after the JPEG is complete.
struct Work {
  fs::path dir;
  fs::path jpeg;
  std::uintmax_t jpeg_size = 0;
};

// A 4000 × 3000 photo-like JPEG (smooth gradients with fine noise), quality 90.
void write_photo(const fs::path& path) {
  const unsigned w = 4000, h = 3000;
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  // The error handler has to be in place before jpeg_create_compress, which may already report
  // errors through it.
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  FILE* f = std::fopen(path.c_str(), "wb");
  jpeg_stdio_dest(&c, f);
  c.image_width = w;
  c.image_height = h;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  // The defaults depend on in_color_space, so that is set first. They also load standard
  // quantization tables, so the quality must be set afterwards or it would be lost.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 90, TRUE);
  jpeg_start_compress(&c, TRUE);
  std::vector<unsigned char> row(w * 3);
  // A fixed seed gives the same pixels in each run, which keeps the sizes comparable between runs.
  unsigned seed = 12345;
  while (c.next_scanline < h) {
    const unsigned y = c.next_scanline;
    for (unsigned x = 0; x < w; ++x) {
      // Unsigned arithmetic wraps around by definition, so the generator needs no overflow check.
      seed = seed * 1103515245 + 12345;
      // The remainder is 0 to 23, so the noise runs from -12 to 11. One value serves all three
      // channels of a pixel.
      const int noise = static_cast<int>((seed >> 16) % 24) - 12;
      // Red grows from left to right: x = 2000 gives 2000 * 255 / 4000 = 127 before noise. The
      // clamp matters at the edges, where 0 - 12 would otherwise wrap to a bright value.
      row[x * 3] = static_cast<unsigned char>(std::clamp(int(x * 255 / w) + noise, 0, 255));
      row[x * 3 + 1] = static_cast<unsigned char>(std::clamp(int(y * 255 / h) + noise, 0, 255));
      row[x * 3 + 2] =
          static_cast<unsigned char>(std::clamp(int((x + y) % 256) / 2 + 64 + noise, 0, 255));
    }
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  // Finishing writes out what the compressor still buffers, so it must come before fclose.
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::fclose(f);
}

// Made once, kept until exit (never destroyed, so the exit handler can use it).
const Work& work() {
  static const Work* w = [] {
    auto* made_ptr = new Work;
    Work& made = *made_ptr;
    std::string templ = (fs::temp_directory_path() / "orvane-img-bench-XXXXXX").string();
    // mkdtemp replaces the X characters inside templ itself, so templ holds the real folder name
    // afterwards.
    if (::mkdtemp(templ.data()) == nullptr) std::abort();
    made.dir = templ;
    made.jpeg = made.dir / "photo.jpg";
    write_photo(made.jpeg);
    made.jpeg_size = fs::file_size(made.jpeg);
    // Registered only once the folder is filled. The error_code overload keeps a failed removal
    // from throwing inside an exit handler.
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(work().dir, ignored);
    });
    return made_ptr;
  }();
  return *w;
}

// Runs a program with its output discarded; true when it exits with status 0.
bool run(const std::vector<std::string>& args) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Applied in the child only: descriptors 1 and 2 are its standard output and error, and the
  // benchmark's own stay as they are.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // The pointers borrow the strings in args, which outlive the spawn call. The closing null marks
  // the end of the list.
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number directly. On failure there is no child to wait for.
  if (rc != 0) return false;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::vector<std::string> ours(const fs::path& out) {
  return {TOOL, "-s", "format", "pdf", work().jpeg.string(), "--out", out.string()};
}

std::vector<std::string> theirs(const fs::path& out) {
  return {IMG2PDF, work().jpeg.string(), "-o", out.string()};
}

// The time covers starting the process, its work and waiting for its end.
double timed(const std::vector<std::string>& args, bool& ok) {
  const auto start = std::chrono::steady_clock::now();
  // run stands first so that an earlier failure does not skip this one through short-circuiting.
  // Once ok is false it stays false.
  ok = run(args) && ok;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_ImageToPdf_VersusImg2pdf(benchmark::State& state) {
  if (!fs::exists(IMG2PDF)) {
    state.SkipWithError("img2pdf is not installed (scripts/setup installs it)");
    return;
  }
  const fs::path a = work().dir / "orvane.pdf", b = work().dir / "img2pdf.pdf";
  double ours_total = 0, theirs_total = 0;
  bool ok = true;
  // Both tools run in each iteration, so slow phases of the machine fall on both totals.
  for (auto _ : state) {
    ours_total += timed(ours(a), ok);
    theirs_total += timed(theirs(b), ok);
  }
  // Checked before the sizes are read, since file_size throws when an output is missing.
  if (!ok) {
    state.SkipWithError("a conversion failed");
    return;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["orvane_ms"] = ours_total / n * 1000;
  state.counters["img2pdf_ms"] = theirs_total / n * 1000;
  state.counters["time_ratio"] = ours_total / theirs_total;
  // Each size is converted before subtracting, because the unsigned difference would wrap if the
  // PDF were the smaller one.
  state.counters["overhead_bytes"] =
      static_cast<double>(fs::file_size(a)) - static_cast<double>(work().jpeg_size);
  state.counters["img2pdf_overhead_bytes"] =
      static_cast<double>(fs::file_size(b)) - static_cast<double>(work().jpeg_size);
  state.counters["jpeg_bytes"] = static_cast<double>(work().jpeg_size);
}
// The iteration count and the real-time setting become part of the benchmark's reported name,
// which main looks up, so a change here must be repeated there. Real time is needed because the
// work happens in child processes.
BENCHMARK(BM_ImageToPdf_VersusImg2pdf)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20)
    ->UseRealTime();

void BM_ImageToPdf(benchmark::State& state) {
  const fs::path out = work().dir / "orvane-only.pdf";
  for (auto _ : state) {
    if (!run(ours(out))) state.SkipWithError("conversion failed");
  }
}
BENCHMARK(BM_ImageToPdf)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  orvane::bench::CollectingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const std::string run = "BM_ImageToPdf_VersusImg2pdf/iterations:20/real_time";
  if (reporter.time(run) > 0) {
    orvane::bench::print_figure("time_vs_img2pdf", reporter.counter(run, "time_ratio"),
                                orvane::bench::Goal::at_most, 1.0);
    orvane::bench::print_figure("pdf_bytes_over_jpeg", reporter.counter(run, "overhead_bytes"),
                                orvane::bench::Goal::at_most, 4096, "bytes");
  }
  benchmark::Shutdown();
  return 0;
}
