// Blank inner pages of converted documents: which pages draw nothing, and a
// copy of the document without those between the first and the last page.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <string_view>

#include "common/error.hpp"

class QPDF;
class QPDFPageObjectHelper;

namespace orvane::pdf_examine {

// The content-stream operators that leave no mark on a page (compared as
// exact text). Every other operator counts as marking.
inline constexpr std::array<std::string_view, 47> NON_MARKING_OPERATORS = {
    // graphics state
    "q", "Q", "cm", "w", "J", "j", "M", "d", "ri", "i", "gs",
    // path construction, path end without painting, clipping
    "m", "l", "c", "v", "y", "h", "re", "n", "W", "W*",
    // text objects, text state and positioning
    "BT", "ET", "Tc", "Tw", "Tz", "TL", "Tf", "Tr", "Ts", "Td", "TD", "Tm", "T*",
    // colour
    "CS", "cs", "G", "g", "RG", "rg", "K", "k",
    // marked content
    "MP", "DP", "BMC", "BDC", "EMC"};

bool is_non_marking_operator(std::string_view op);

// True when the content text parses as a content stream and every operator
// in it is non-marking. Empty content is blank; content that does not parse
// is not.
bool content_is_blank(std::string_view content);

// True when the page has no annotation (own "Annots" entry only) and its
// content draws nothing. Never fails: whatever cannot be read makes the page
// count as not blank.
bool page_is_blank(QPDF& doc, QPDFPageObjectHelper& page);

// Writes `input` without its blank pages between the first and the last one
// to `output` (created anew, read back and checked), and gives the number of
// pages removed; with none removed, or on an error, no file is left at
// `output`. `input` is never changed. Decodes no more than BLANK_PAGE_LIMITS
// (pdf_limits.hpp) allow. Errors: uncheckable_pdf (examination_rules.hpp) for
// a file that cannot be read as a PDF within them, the system's error when
// `output` cannot be written, "无法校验分页调整后的 PDF" (the cause: why the
// copy does not read back), "分页调整后的页数不符合预期". Blocking.
Result<std::size_t> remove_blank_inner_pages(const std::filesystem::path& input,
                                             const std::filesystem::path& output);

}  // namespace orvane::pdf_examine
