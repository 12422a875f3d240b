/*
 * Turns an Answer into one tab-separated line and reads such a line back. The writing side repairs
 * its texts so that they cannot break the line, while the reading side repairs nothing and rejects
 * the whole output at the first departure from the form. Both sides share one table of refusal
 * words, and the parser builds most of its results with the same constructors that callers use. A
 * failed answer can then be turned back into an error with its chain of causes.
 */
#include "pdf-examine/answer.hpp"

#include <array>
#include <limits>
#include <optional>
#include <utility>

#include "common/utf8.hpp"

namespace orvane::pdf_examine {
namespace {

constexpr std::string_view UNRECOGNISED = "PDF 检查程序的输出无法识别";

// Read in both directions, by refusal_word for writing and by parse_answer for reading, so a new
// Refusal needs its entry here; without one it is written as "damaged".
constexpr std::array<std::pair<Refusal, std::string_view>, 3> REFUSAL_WORDS = {{
    {Refusal::file, "file"},
    {Refusal::damaged, "damaged"},
    {Refusal::encrypted, "encrypted"},
}};

std::string_view refusal_word(Refusal why) {
  for (const auto& [refusal, word] : REFUSAL_WORDS) {
    if (refusal == why) return word;
  }
  return "damaged";
}

// Valid UTF-8 with every control character (tabs and line ends among them)
// turned into a space.
std::string fit_text(std::string_view text) {
  const std::u32string decoded = utf8_decode(utf8_lossy(text));
  std::string out;
  out.reserve(text.size());
  for (char32_t cp : decoded) utf8_append(out, is_control_char(cp) ? U' ' : cp);
  return out;
}

// The reader's counterpart of fit_text: it refuses what fit_text would have replaced.
bool fit_for_answer(std::string_view text) {
  if (!is_valid_utf8(text)) return false;
  for (char32_t cp : utf8_decode(text)) {
    if (is_control_char(cp)) return false;
  }
  return true;
}

// Accepts just one spelling per value: "0" passes, while "", "+5" and "007" do not. Twenty
// characters is the length of the largest 64-bit value.
std::optional<std::uint64_t> parse_number(std::string_view text) {
  if (text.empty() || text.size() > 20 || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, as the sum would wrap unnoticed. For 18446744073709551616 the
    // last digit is 6, the limit is 1844674407370955160 and `value` ends in 161, so it is refused;
    // with a last digit of 5 it fits.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Empty fields are kept and there is at least one field, even for an empty line, so parse_answer
// may call front() unchecked. "failed<TAB>" gives "failed" and "".
std::vector<std::string_view> split_fields(std::string_view line) {
  std::vector<std::string_view> fields;
  for (;;) {
    const auto tab = line.find('\t');
    fields.push_back(line.substr(0, tab));
    if (tab == std::string_view::npos) return fields;
    line.remove_prefix(tab + 1);
  }
}

Error unrecognised() { return Error(std::string(UNRECOGNISED)); }

}  // namespace

Answer pages_answer(std::uint64_t pages, std::optional<std::uint64_t> read_up_to) {
  return Answer{.kind = Answer::Kind::pages, .number = pages, .read_up_to = read_up_to};
}

Answer removed_answer(std::uint64_t removed) {
  return Answer{.kind = Answer::Kind::removed, .number = removed};
}

Answer refused_answer(Refusal why, std::string cause) {
  return Answer{.kind = Answer::Kind::refused, .refusal = why, .texts = {std::move(cause)}};
}

Answer failed_answer(const Error& error) {
  return Answer{.kind = Answer::Kind::failed, .texts = error.chain()};
}

// Each text passes through fit_text, so a tab or line feed inside a message cannot add a field or
// a second line.
std::string answer_line(const Answer& answer) {
  std::string line;
  switch (answer.kind) {
    case Answer::Kind::pages:
      line.append("pages\t").append(std::to_string(answer.number));
      if (answer.read_up_to) line.append("\t").append(std::to_string(*answer.read_up_to));
      break;
    case Answer::Kind::removed:
      line.append("removed\t").append(std::to_string(answer.number));
      break;
    case Answer::Kind::refused:
      line.append("refused\t").append(refusal_word(answer.refusal)).append("\t");
      if (!answer.texts.empty()) line.append(fit_text(answer.texts.front()));
      break;
    case Answer::Kind::failed:
      line.append("failed");
      for (const auto& text : answer.texts) line.append("\t").append(fit_text(text));
      // The tab gives the line the second field that parse_answer demands; the answer is read back
      // with one empty text instead of none.
      if (answer.texts.empty()) line.append("\t");
      break;
  }
  line.push_back('\n');
  return line;
}

// The emptiness test comes first because back() needs a character. Once the final line feed is
// removed, another one means a second line and is refused. A known word with the wrong number of
// fields falls through to the last return.
Result<Answer> parse_answer(std::string_view output) {
  if (output.empty() || output.back() != '\n') return unrecognised();
  output.remove_suffix(1);
  if (output.find('\n') != std::string_view::npos) return unrecognised();
  const std::vector<std::string_view> fields = split_fields(output);
  const std::string_view kind = fields.front();
  if (kind == "pages" && (fields.size() == 2 || fields.size() == 3)) {
    const auto pages = parse_number(fields[1]);
    if (!pages) return unrecognised();
    if (fields.size() == 2) return pages_answer(*pages);
    const auto read_up_to = parse_number(fields[2]);
    if (!read_up_to) return unrecognised();
    return pages_answer(*pages, *read_up_to);
  }
  if (kind == "removed" && fields.size() == 2) {
    const auto removed = parse_number(fields[1]);
    if (!removed) return unrecognised();
    return removed_answer(*removed);
  }
  if (kind == "refused" && fields.size() == 3 && fit_for_answer(fields[2])) {
    for (const auto& [refusal, word] : REFUSAL_WORDS) {
      if (fields[1] == word) return refused_answer(refusal, std::string(fields[2]));
    }
    return unrecognised();
  }
  if (kind == "failed" && fields.size() >= 2) {
    Answer answer{.kind = Answer::Kind::failed};
    for (std::size_t i = 1; i < fields.size(); ++i) {
      if (!fit_for_answer(fields[i])) return unrecognised();
      answer.texts.emplace_back(fields[i]);
    }
    return answer;
  }
  return unrecognised();
}

// Rebuilds the chain in the order of the texts, the message first and then each cause. It does not
// look at the kind, and without texts it gives the "unrecognised" error.
Error answer_error(const Answer& answer) {
  if (answer.texts.empty()) return unrecognised();
  Error error(answer.texts.front());
  for (std::size_t i = 1; i < answer.texts.size(); ++i) {
    error = std::move(error).caused_by(answer.texts[i]);
  }
  return error;
}

}  // namespace orvane::pdf_examine
