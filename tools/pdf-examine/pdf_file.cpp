#include "pdf-examine/pdf_file.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <utility>

#include <qpdf/Buffer.hh>
#include <qpdf/BufferInputSource.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>

#include "common/os_error.hpp"

namespace orvane::pdf_examine {

Result<MappedFile> MappedFile::open(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error(os_error_text(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int error_number = errno;
    ::close(fd);
    return Error(os_error_text(error_number));
  }
  if (!S_ISREG(st.st_mode) || st.st_size == 0) {
    ::close(fd);
    return MappedFile(nullptr, 0, S_ISREG(st.st_mode));
  }
  const auto size = static_cast<std::size_t>(st.st_size);
  void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  const int error_number = errno;
  ::close(fd);
  if (data == MAP_FAILED) return Error(os_error_text(error_number));
  return MappedFile(static_cast<const char*>(data), size, true);
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      regular_(other.regular_) {}

MappedFile::~MappedFile() {
  if (data_ != nullptr) ::munmap(const_cast<char*>(data_), size_);
}

std::optional<std::size_t> end_of_last_eof_line(std::string_view bytes) {
  constexpr std::string_view MARKER = "%%EOF";
  const auto at = bytes.rfind(MARKER);
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t end = at + MARKER.size();
  if (end < bytes.size() && bytes[end] == '\r') ++end;
  if (end < bytes.size() && bytes[end] == '\n') ++end;
  if (end == bytes.size()) return std::nullopt;
  return end;
}

PdfDocument::PdfDocument(MappedFile file) : file_(std::move(file)) {}

PdfDocument::~PdfDocument() = default;

std::string_view PdfDocument::bytes() const {
  if (view_ == nullptr) return {};
  return file_.bytes().substr(0, view_->getSize());
}

void PdfDocument::read(std::size_t length, const std::filesystem::path& path) {
  pdf_ = std::make_unique<QPDF>();
  pdf_->setSuppressWarnings(true);
  // The library only reads through the view; the mapping stays read-only.
  view_ = std::make_unique<Buffer>(
      reinterpret_cast<unsigned char*>(const_cast<char*>(file_.bytes().data())), length);
  pdf_->processInputSource(std::make_shared<BufferInputSource>(path.string(), view_.get()));
}

Result<std::unique_ptr<PdfDocument>> PdfDocument::load(const std::filesystem::path& path) {
  auto file = MappedFile::open(path);
  if (!file) return std::move(file).error();
  std::unique_ptr<PdfDocument> document(new PdfDocument(std::move(*file)));
  if (!document->file_.regular()) {
    document->pdf_ = std::make_unique<QPDF>();
    document->pdf_->setSuppressWarnings(true);
    document->pdf_->processFile(path.c_str());
    return document;
  }
  const std::string_view bytes = document->file_.bytes();
  try {
    document->read(bytes.size(), path);
  } catch (const std::exception& e) {
    const auto* refusal = dynamic_cast<const QPDFExc*>(&e);
    if (refusal != nullptr && refusal->getErrorCode() == qpdf_e_password) throw;
    const auto end = end_of_last_eof_line(bytes);
    if (!end) throw;
    const std::exception_ptr whole = std::current_exception();
    try {
      document->read(*end, path);
    } catch (const std::exception&) {
      std::rethrow_exception(whole);
    }
    document->read_up_to_ = *end;
  }
  return document;
}

}  // namespace orvane::pdf_examine
