#include "pdf-examine/pdf_syntax.hpp"

#include <array>

namespace orvane::pdf_examine {
namespace {

constexpr std::array<ByteClass, 256> BYTE_CLASSES = [] {
  std::array<ByteClass, 256> classes{};
  for (unsigned char c : {' ', '\n', '\r', '\t', '\v', '\f', '\0'}) classes[c] = ByteClass::space;
  for (unsigned char c : {'(', ')', '<', '>', '[', ']', '{', '}', '/', '%'}) {
    classes[c] = ByteClass::delimiter;
  }
  return classes;
}();

bool is_space(char c) { return byte_class(c) == ByteClass::space; }
bool is_regular(char c) { return byte_class(c) == ByteClass::regular; }

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A number as the tokenizer takes it: a sign, digits and at most one point,
// with at least one digit.
bool is_number(std::string_view word) {
  if (!word.empty() && (word.front() == '+' || word.front() == '-')) word.remove_prefix(1);
  bool digit = false;
  bool point = false;
  for (char c : word) {
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      return false;
    }
  }
  return digit;
}

}  // namespace

ByteClass byte_class(char c) { return BYTE_CLASSES[static_cast<unsigned char>(c)]; }

std::optional<std::int64_t> digits_value(std::string_view word, std::int64_t max) {
  if (word.empty() || word.size() > 18) return std::nullopt;
  std::int64_t value = 0;
  for (char c : word) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value > max) return std::nullopt;
  return value;
}

bool is_line_space(char c) { return c != '\0' && is_space(c); }

void PdfLexer::skip_space() {
  while (at_ < text_.size()) {
    const char c = text_[at_];
    if (is_space(c)) {
      ++at_;
    } else if (c == '%') {
      while (at_ < text_.size() && text_[at_] != '\r' && text_[at_] != '\n') ++at_;
    } else {
      break;
    }
  }
}

bool PdfLexer::skip_blanks() {
  const std::size_t start = at_;
  while (at_ < text_.size() && is_space(text_[at_])) ++at_;
  return at_ > start;
}

std::string_view PdfLexer::word() {
  const std::size_t start = at_;
  while (at_ < text_.size() && is_regular(text_[at_])) ++at_;
  return text_.substr(start, at_ - start);
}

bool PdfLexer::keyword(std::string_view expected) {
  skip_space();
  return word() == expected;
}

std::optional<std::int64_t> PdfLexer::unsigned_integer(std::int64_t max) {
  skip_space();
  return digits_value(word(), max);
}

std::optional<ObjectId> PdfLexer::reference() {
  const auto number = unsigned_integer(MAX_OBJECT_NUMBER);
  const auto generation = unsigned_integer(MAX_GENERATION);
  if (!number || *number == 0 || !generation || !keyword("R")) return std::nullopt;
  return ObjectId{static_cast<std::uint32_t>(*number), static_cast<std::uint32_t>(*generation)};
}

std::optional<std::string_view> PdfLexer::name() {
  skip_space();
  if (peek() != '/') return std::nullopt;
  ++at_;
  const std::string_view name = word();
  if (name.find('#') != std::string_view::npos) return std::nullopt;
  return name;
}

bool PdfLexer::skip_value(int depth) {
  skip_space();
  if (at_end()) return false;
  const char c = peek();
  if (c == '/') return name().has_value();
  if (c == '(') return literal_string();
  if (c == '<' && peek(1) == '<') {
    return dictionary(depth + 1, [&](std::string_view) { return skip_value(depth + 1); });
  }
  if (c == '<') return hex_string();
  if (c == '[') return depth + 1 <= NESTING && array([&] { return skip_value(depth + 1); });
  if (!is_regular(c)) return false;
  const std::string_view first = word();
  if (first == "true" || first == "false" || first == "null") return true;
  if (!is_number(first)) return false;
  // "N G R" is one value; two numbers without "R" are two.
  if (digits_value(first, MAX_OBJECT_NUMBER)) {
    const std::size_t after_first = at_;
    if (unsigned_integer(MAX_GENERATION) && keyword("R")) return true;
    at_ = after_first;
  }
  return true;
}

bool PdfLexer::literal_string() {
  ++at_;
  int open = 1;
  while (at_ < text_.size()) {
    const char c = text_[at_++];
    if (c == '\\') {
      ++at_;
    } else if (c == '(') {
      ++open;
    } else if (c == ')' && --open == 0) {
      return true;
    }
  }
  return false;
}

bool PdfLexer::hex_string() {
  ++at_;
  while (at_ < text_.size()) {
    const char c = text_[at_++];
    if (c == '>') return true;
    if (!is_hex_digit(c) && !is_space(c)) return false;
  }
  return false;
}

}  // namespace orvane::pdf_examine
