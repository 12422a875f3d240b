// Counting the pages of a PDF file with the PDF library, within the limits of
// a bounded read. Blocking; run by the examination program (and the tests and
// fuzz targets), never inside the server.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "common/error.hpp"
#include "pdf-examine/examination_rules.hpp"

namespace orvane::pdf_examine {

// The pages of a PDF's page tree, or why it could not be read.
struct PageTree {
  std::uint64_t pages = 0;
  std::optional<Refusal> refusal;
  // The library's or the system's error, or the limit that the file's streams
  // passed.
  std::string cause;
  // Where the PDF that was counted ends, when bytes after its last "%%EOF"
  // line were left out (pdf_file.hpp).
  std::optional<std::uint64_t> read_up_to;
};

// Counts the pages of the PDF's page tree, decoding no more than the limits
// for its size allow (page_count_limits, pdf_limits.hpp): with the quick walk
// of the file alone where it can, else with the quick walk through the
// library's loading of the file, else with the library's own walk behind its depth check
// (quick_page_count.hpp, library_walk.hpp). A tree with a node met twice, or
// too deep for the library's walk, is damaged; a count past MAX_PDF_PAGES
// stops there.
PageTree read_page_tree(const std::filesystem::path& path);

// The count with its checks (examination_rules.hpp): "无法解析 {path}" for a
// file that cannot be read, with the cause.
Result<std::uint32_t> count_pdf_pages(const std::filesystem::path& path);

// The same in words for the job's owner (Wording::printable).
Result<std::uint32_t> count_printable_pdf_pages(const std::filesystem::path& path);

}  // namespace orvane::pdf_examine
