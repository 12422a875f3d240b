/*
 * Starts a child program under a deadline and collects its exit status, error text and peak
 * memory, and takes a PDF apart so that tests can check it. One path reads page sizes and the
 * stored image bytes through qpdf. The other has pdftoppm draw the first page, parses the PPM it
 * leaves beside the PDF, and hands back pixels that can be looked up by position.
 */
#include "pdf_probe.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <stdexcept>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

extern char** environ;

namespace orvane::image_to_pdf_test {

ProcessResult run_program(const std::string& program, const std::vector<std::string>& args,
                          std::chrono::seconds deadline) {
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  // Standard error goes into the pipe. Both original descriptors are then closed in the child, so
  // that its standard error is what keeps the write end open there.
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn returns the error number instead of setting errno, and takes a path without
  // searching PATH. The write end is closed here in either case, since read would never reach end
  // of file while this process still held it.
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    throw std::runtime_error("cannot start " + program);
  }
  ProcessResult run;
  const auto end = std::chrono::steady_clock::now() + deadline;
  char buf[4096];
  for (;;) {
    // Worked out afresh on each pass, so a program that keeps writing cannot stretch its deadline.
    // The test for zero or less comes before poll because a negative timeout would make poll wait
    // without limit.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    pollfd p{fds[0], POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) == 0) {
      ::kill(pid, SIGKILL);
      run.killed = true;
      break;
    }
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    run.err.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  // A killed child is reaped here too. wait4 reports the usage of this one child, with ru_maxrss
  // in kilobytes on Linux.
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.peak_resident_kb = static_cast<std::uint64_t>(usage.ru_maxrss);
  return run;
}

std::vector<PageInfo> read_pages(const std::filesystem::path& pdf) {
  QPDF q;
  q.processFile(pdf.c_str());
  std::vector<PageInfo> pages;
  for (auto& page : QPDFPageDocumentHelper(q).getAllPages()) {
    PageInfo info;
    // The box need not start at the origin: [10 20 605 862] gives 595 by 842.
    const auto box = page.getMediaBox().getArrayAsRectangle();
    info.width = box.urx - box.llx;
    info.height = box.ury - box.lly;
    const auto images = page.getImages();
    // With no image or several, the image fields keep their defaults.
    if (images.size() == 1) {
      QPDFObjectHandle image = images.begin()->second;
      QPDFObjectHandle dict = image.getDict();
      QPDFObjectHandle filter = dict.getKey("/Filter");
      // Names keep their slash, as in "/DCTDecode"; an array of filters gives an empty string.
      info.filter = filter.isName() ? filter.getName() : "";
      info.bits = dict.getKey("/BitsPerComponent").getIntValueAsInt();
      info.has_smask = dict.hasKey("/SMask");
      // Raw data is still encoded, so it can be compared byte for byte with a source JPEG.
      const auto raw = image.getRawStreamData();
      info.raw_image.assign(raw->getBuffer(), raw->getBuffer() + raw->getSize());
    }
    pages.push_back(std::move(info));
  }
  return pages;
}

Rgb Raster::at(int x, int y) const {
  // The caller keeps x and y inside the raster. With width 10, pixel (2, 1) starts at (10 + 2) * 3
  // = 36.
  const std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                         static_cast<std::size_t>(x)) *
                        3;
  return {rgb[i], rgb[i + 1], rgb[i + 2]};
}

Raster render_first_page(const std::filesystem::path& pdf) {
  // For a.pdf the output is a-render.ppm, as -singlefile leaves out the page number.
  const std::filesystem::path prefix = pdf.parent_path() / (pdf.stem().string() + "-render");
  const ProcessResult run =
      run_program("/usr/bin/pdftoppm",
                  {"-r", "72", "-f", "1", "-l", "1", "-singlefile", pdf.string(), prefix.string()});
  if (run.status != 0) throw std::runtime_error("pdftoppm failed: " + run.err);
  const Bytes ppm = read_file(prefix.string() + ".ppm");
  // "P6\n<w> <h>\n255\n" then the samples.
  std::istringstream head(
      std::string(ppm.begin(), ppm.begin() + std::min<std::size_t>(ppm.size(), 64)));
  std::string magic;
  int maxval = 0;
  Raster r;
  head >> magic >> r.width >> r.height >> maxval;
  // A missing or empty file also ends here, before tellg is asked for a position.
  if (magic != "P6" || maxval != 255) throw std::runtime_error("unexpected pdftoppm output");
  // One whitespace byte parts the header from the samples. After "P6\n10 20\n255" the position is
  // 12, so the samples start at 13.
  const auto start = static_cast<std::size_t>(head.tellg()) + 1;
  r.rgb.assign(ppm.begin() + static_cast<std::ptrdiff_t>(start), ppm.end());
  if (r.rgb.size() != static_cast<std::size_t>(r.width) * static_cast<std::size_t>(r.height) * 3) {
    throw std::runtime_error("short pdftoppm output");
  }
  return r;
}

}  // namespace orvane::image_to_pdf_test
