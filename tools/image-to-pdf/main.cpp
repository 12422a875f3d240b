// orvane-image-to-pdf: turns a picture into a PDF, with the command line of the
// system image tool:  -s format pdf SOURCE --out OUTPUT
// Success: exit status 0 and a PDF at OUTPUT. Failure: exit status 1, one line
// on standard error, and no file at OUTPUT.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "output_file.hpp"
#include "pdf_writer.hpp"
#include "readers.hpp"

namespace orvane::image_to_pdf {
namespace {

constexpr std::string_view USAGE =
    "用法：orvane-image-to-pdf -s format pdf <图片文件> --out <PDF 文件>";

Result<std::vector<std::uint8_t>> read_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error(std::string("无法读取图片文件：") + std::strerror(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Error(std::string("无法读取图片文件：") + std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return Error("无法读取图片文件：不是普通文件");
  if (st.st_size == 0) return Error("图片文件是空的");
  if (static_cast<std::uint64_t>(st.st_size) > MAX_INPUT_BYTES) {
    return Error("图片文件太大：最多支持 " + std::to_string(MAX_INPUT_BYTES >> 20) + " MB");
  }
  std::vector<std::uint8_t> data(static_cast<std::size_t>(st.st_size));
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::read(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error(std::string("无法读取图片文件：") + std::strerror(errno));
    if (n == 0) break;  // the file shrank meanwhile
    done += static_cast<std::size_t>(n);
  }
  data.resize(done);
  if (data.empty()) return Error("图片文件是空的");
  return data;
}

Status convert(const std::string& source, const std::string& target) {
  ORVANE_TRY(const std::vector<std::uint8_t> data, read_file(source));
  const auto format = detect_format(data);
  if (!format) return Error("不是可识别的图片格式（支持 JPEG、PNG、TIFF、BMP、HEIC）");
  // The output file is created once the first picture is decoded: a run
  // killed while decoding (a time limit sends SIGKILL, which no handler sees)
  // leaves nothing behind.
  std::optional<OutputFile> out;
  std::optional<PdfWriter> writer;
  ORVANE_CHECK(read_pictures(*format, data, [&](Picture&& picture) -> Status {
    if (!writer) {
      ORVANE_TRY(OutputFile created, OutputFile::create(target));
      out.emplace(std::move(created));
      writer.emplace(out->fd());
    }
    return writer->add_page(picture);
  }));
  if (!writer) return damaged_picture(format_name(*format), "文件里没有图片");
  ORVANE_CHECK(writer->finish());
  return out->commit();
}

int complain(std::string_view message) {
  const std::string line = one_line(message) + "\n";
  [[maybe_unused]] const auto n = ::write(STDERR_FILENO, line.data(), line.size());
  return 1;
}

}  // namespace
}  // namespace orvane::image_to_pdf

int main(int argc, char** argv) {
  using namespace orvane::image_to_pdf;
  const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (args.size() != 6 || args[0] != "-s" || args[1] != "format" || args[2] != "pdf" ||
      args[4] != "--out" || args[3].empty() || args[5].empty()) {
    return complain(USAGE);
  }
  install_cleanup_on_signals();
  orvane::Status done;
  try {
    done = convert(std::string(args[3]), std::string(args[5]));
  } catch (const std::bad_alloc&) {
    // Under the server's memory cap; the output file was removed on the way out.
    return complain(OUT_OF_MEMORY);
  }
  if (!done) return complain(done.error().message());
  return 0;
}
