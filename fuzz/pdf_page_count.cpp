// The page count of a PDF as the examination program takes it for the worker
// before printing, and both quick walks of its page tree (of the file alone,
// and through the library's loading) held against the PDF library's own
// walk: where a quick walk gives a count, it must be the library's; where it
// finds a node twice, the library must refuse the tree.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string_view>

#include <qpdf/QPDF.hh>

#include "input_file.hpp"
#include "pdf-examine/examination_rules.hpp"
#include "pdf-examine/library_walk.hpp"
#include "pdf-examine/page_count.hpp"
#include "pdf-examine/pdf_limits.hpp"
#include "pdf-examine/quick_page_count.hpp"

namespace {

namespace pdf = orvane::pdf_examine;

// The library's walk: its count, or none when it refuses the tree. False
// when its answer is no measure (a tree too deep for it).
bool library_walk(QPDF& document, std::optional<std::uint64_t>& pages) {
  try {
    pages = pdf::library_page_count(document);
    return pages.has_value();
  } catch (const std::exception&) {
    pages.reset();
    return true;
  }
}

void check(const std::optional<pdf::QuickCount>& walk,
           const std::optional<std::uint64_t>& library) {
  if (!walk || walk->pages > pdf::MAX_PDF_PAGES) return;
  if (walk->node_twice ? library.has_value() : library != walk->pages) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static orvane::fuzz::InputFile file("input.pdf");
  (void)pdf::count_printable_pdf_pages(file.write(data, size));

  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const pdf::BoundedPdfRead bound(pdf::page_count_limits(size));
  const auto alone = pdf::quick_page_count(bytes);
  QPDF document;
  std::optional<pdf::QuickCount> loaded;
  try {
    document.setSuppressWarnings(true);
    document.processMemoryFile("input.pdf", bytes.data(), bytes.size());
    loaded = pdf::quick_page_count(document, bytes);
  } catch (const std::exception&) {
    // Only a file the library cannot load: the walk of the file alone must
    // have left it too.
    if (alone && !bound.exceeded()) std::abort();
    return 0;
  }
  std::optional<std::uint64_t> library;
  if (!library_walk(document, library) || bound.exceeded()) return 0;
  check(alone, library);
  check(loaded, library);
  return 0;
}
