// A PDF file opened for the PDF library: its bytes mapped read-only into
// memory (much faster to parse than the library's seeking reads, and no copy
// that counts against the program's memory cap), and a file with bytes after
// its last "%%EOF" that cannot be read whole read once more up to that line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "common/error.hpp"

class Buffer;
class QPDF;

namespace orvane::pdf_examine {

// The file's bytes, mapped read-only for as long as it lives.
class MappedFile {
 public:
  // The OS error text when the file cannot be opened or mapped. A file that
  // is not a regular one is not mapped (bytes() is then empty and regular()
  // false).
  static Result<MappedFile> open(const std::filesystem::path& path);
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&&) = delete;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  std::string_view bytes() const { return {data_, size_}; }
  bool regular() const { return regular_; }

 private:
  MappedFile(const char* data, std::size_t size, bool regular)
      : data_(data), size_(size), regular_(regular) {}
  const char* data_ = nullptr;
  std::size_t size_ = 0;
  bool regular_ = false;
};

// Where the file would end if it ended with its last "%%EOF" line ("%%EOF"
// and the line end after it); none when it has no "%%EOF" or nothing after
// that line.
std::optional<std::size_t> end_of_last_eof_line(std::string_view bytes);

// A document loaded by the PDF library, with the bytes it reads from.
class PdfDocument {
 public:
  // Loads the file at `path`. The error is the OS error text when the file
  // cannot be opened or read; a file that is no readable PDF makes the
  // library throw (QPDFExc, or another std::exception), and so does this.
  // When reading the whole file throws for anything but a password and the
  // file has bytes after its last "%%EOF" line, the bytes up to that line are
  // read instead; the first failure is thrown if that fails too.
  static Result<std::unique_ptr<PdfDocument>> load(const std::filesystem::path& path);
  ~PdfDocument();
  PdfDocument(const PdfDocument&) = delete;
  PdfDocument& operator=(const PdfDocument&) = delete;

  QPDF& pdf() { return *pdf_; }
  // The bytes that the library was given; empty for a file that is not a
  // regular one (the library then read it itself).
  std::string_view bytes() const;
  // Where the part that was read ends, when the bytes after the last "%%EOF"
  // line were left out; none when the whole file was read.
  std::optional<std::uint64_t> read_up_to() const { return read_up_to_; }

 private:
  explicit PdfDocument(MappedFile file);
  void read(std::size_t length, const std::filesystem::path& path);

  MappedFile file_;
  std::unique_ptr<Buffer> view_;
  std::unique_ptr<QPDF> pdf_;
  std::optional<std::uint64_t> read_up_to_;
};

}  // namespace orvane::pdf_examine
