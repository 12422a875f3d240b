// The page count of a PDF as the examination program takes it for the worker
// before printing, and the quick walk of its page tree held against the PDF
// library's own walk: where the quick walk gives a count, it must be the
// library's.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string_view>

#include <qpdf/QPDF.hh>

#include "input_file.hpp"
#include "pdf-examine/page_count.hpp"
#include "pdf-examine/page_tree_walk.hpp"
#include "pdf-examine/pdf_limits.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace pdf = orvane::pdf_examine;
  static orvane::fuzz::InputFile file("input.pdf");
  (void)pdf::count_printable_pdf_pages(file.write(data, size));

  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const pdf::BoundedPdfRead bound(pdf::PAGE_COUNT_LIMITS);
  QPDF document;
  std::optional<std::uint64_t> quick;
  try {
    document.setSuppressWarnings(true);
    document.processMemoryFile("input.pdf", bytes.data(), bytes.size());
    quick = pdf::quick_page_count(document, bytes);
  } catch (const std::exception&) {
    return 0;
  }
  if (!quick) return 0;
  std::optional<std::uint64_t> walked;
  try {
    walked = document.getAllPages().size();
  } catch (const std::exception&) {
  }
  if (!bound.exceeded() && walked != quick) std::abort();
  return 0;
}
