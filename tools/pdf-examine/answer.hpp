// The one line that the PDF examination program writes on standard output, and
// its strict reading by the server. The program reads hostile documents: the
// server takes nothing from it but a line of exactly this form.
//
//   pages<TAB>N[<TAB>L]          the page tree holds N pages; L: the PDF read
//                                ends after byte L (what follows its last
//                                "%%EOF" line was left out)
//   removed<TAB>N                N blank inner pages were removed
//   refused<TAB>WHY<TAB>CAUSE    the PDF cannot be read (WHY: file, damaged, encrypted)
//   failed<TAB>MESSAGE[<TAB>CAUSE]...   the work failed: an error and its causes
//
// N and L are decimal without sign or leading zeros; every text is UTF-8 without
// control characters; the line ends with one line feed and nothing follows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "pdf-examine/examination_rules.hpp"

namespace orvane::pdf_examine {

struct Answer {
  enum class Kind { pages, removed, refused, failed };
  Kind kind = Kind::failed;
  // The pages counted or removed.
  std::uint64_t number = 0;
  // pages: where the PDF that was counted ends, when it is not the whole file.
  std::optional<std::uint64_t> read_up_to = std::nullopt;
  // Why the PDF was refused.
  Refusal refusal = Refusal::damaged;
  // refused: its cause alone; failed: the error's message and its causes.
  std::vector<std::string> texts = {};

  friend bool operator==(const Answer&, const Answer&) = default;
};

Answer pages_answer(std::uint64_t pages, std::optional<std::uint64_t> read_up_to = std::nullopt);
Answer removed_answer(std::uint64_t removed);
Answer refused_answer(Refusal why, std::string cause);
Answer failed_answer(const Error& error);

// The answer as its line. Texts are made fit for it: invalid UTF-8 becomes
// U+FFFD and control characters become spaces.
std::string answer_line(const Answer& answer);

// The answer that `output` holds; error "PDF 检查程序的输出无法识别" for
// anything but one line of the form above.
Result<Answer> parse_answer(std::string_view output);

// The error that a failed answer carries.
Error answer_error(const Answer& answer);

}  // namespace orvane::pdf_examine
