// PDF tokens read strictly, byte for byte as the PDF library's tokenizer reads
// them (qpdf 11: its white space, delimiters, comments, numbers, names, strings
// and references): every reader here gives up on what it does not know rather
// than read it in a way of its own.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace orvane::pdf_examine {

// An indirect object's number and generation.
struct ObjectId {
  std::uint32_t number = 0;
  std::uint32_t generation = 0;

  friend auto operator<=>(const ObjectId&, const ObjectId&) = default;
};

// The largest object number and generation read here: the library's own
// numbers are ints, and generations end at 65535.
inline constexpr std::int64_t MAX_OBJECT_NUMBER = 0x7FFFFFFF;
inline constexpr std::int64_t MAX_GENERATION = 65535;

// What a byte is to the library's tokenizer: white space (NUL, tab, line
// feed, vertical tab, form feed, carriage return, space), a delimiter
// ("()<>[]{}/%") or a regular character of a number, keyword or name.
enum class ByteClass : unsigned char { regular, space, delimiter };
ByteClass byte_class(char c);

// A word of digits only, no sign, as a number: none past `max`.
std::optional<std::int64_t> digits_value(std::string_view word, std::int64_t max);

// White space where the library reads lines (cross-reference tables, the
// "xref" and "stream" keywords): the same set without NUL.
bool is_line_space(char c);

// Reads tokens from a position of a text (a file, or the decoded data of an
// object stream). Readers give false or none for anything they do not take,
// and never read past the end.
class PdfLexer {
 public:
  PdfLexer(std::string_view text, std::size_t at) : text_(text), at_(at) {}

  std::size_t position() const { return at_; }
  void seek(std::size_t at) { at_ = at; }
  bool at_end() const { return at_ >= text_.size(); }
  char peek(std::size_t ahead = 0) const {
    return at_ + ahead < text_.size() ? text_[at_ + ahead] : '\0';
  }
  bool starts(std::string_view text) const { return text_.substr(at_).starts_with(text); }
  void skip(std::size_t bytes) { at_ += bytes; }
  std::string_view text() const { return text_; }

  // Skips white space and comments, as the tokenizer does before a token.
  void skip_space();
  // Skips white space only; true when there was some.
  bool skip_blanks();
  // The regular characters from here: a number or a keyword.
  std::string_view word();
  // After white space and comments: the keyword `expected`, whole.
  bool keyword(std::string_view expected);
  // After white space and comments: digits only, no sign, at most `max`.
  std::optional<std::int64_t> unsigned_integer(std::int64_t max);
  // After white space and comments: "N G R" with N from 1 on.
  std::optional<ObjectId> reference();
  // After white space and comments: a name, without its "/"; none for a name
  // written with "#" escapes, which the library reads as other characters.
  std::optional<std::string_view> name();
  // After white space and comments: any one value, `depth` arrays and
  // dictionaries deep.
  bool skip_value(int depth);

  // After white space and comments: a dictionary, `depth` deep, whose keys are
  // handed to `on_key` in order; on_key reads the key's value (with this
  // lexer) and gives false to give up.
  template <class OnKey>
  bool dictionary(int depth, OnKey&& on_key) {
    skip_space();
    if (depth > NESTING || !starts("<<")) return false;
    at_ += 2;
    for (;;) {
      skip_space();
      if (starts(">>")) {
        at_ += 2;
        return true;
      }
      const auto key = name();
      if (!key || !on_key(*key)) return false;
    }
  }

  // After white space and comments: an array whose items are each read by
  // `item` (with this lexer; false to give up), and its closing bracket.
  template <class OnItem>
  bool array(OnItem&& item) {
    skip_space();
    if (peek() != '[') return false;
    ++at_;
    for (;;) {
      skip_space();
      if (peek() == ']') {
        ++at_;
        return true;
      }
      if (!item()) return false;
    }
  }

  // How deep arrays and dictionaries may nest inside an object that is read;
  // deeper ones are left to the library.
  static constexpr int NESTING = 32;

 private:
  bool literal_string();
  bool hex_string();

  std::string_view text_;
  std::size_t at_;
};

}  // namespace orvane::pdf_examine
