// Detection of HTML markup, following the tokenizer of the HTML standard from
// its data state. Markup is any token other than characters and end of file:
// a start or end tag, a comment (bogus comments included), a DOCTYPE, or a NUL
// character. A tag that the text ends inside is dropped by the tokenizer and
// so is no markup; character references are characters.
#include "vivo/models/validation.hpp"

namespace orvane::vivo {
namespace {

enum class State {
  data,
  tag_name,
  before_attribute_name,
  attribute_name,
  after_attribute_name,
  before_attribute_value,
  attribute_value_double_quoted,
  attribute_value_single_quoted,
  attribute_value_unquoted,
  after_attribute_value_quoted,
  self_closing_start_tag,
};

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_blank(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

}  // namespace

bool contains_html(std::string_view text) {
  State state = State::data;
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    const char c = text[i];
    switch (state) {
      case State::data:
        if (c == '\0') return true;
        if (c != '<') {
          ++i;
          break;
        }
        // Tag open: decided by what follows the "<".
        if (i + 1 >= n) return false;
        if (text[i + 1] == '!' || text[i + 1] == '?') return true;  // comment or DOCTYPE
        if (is_ascii_alpha(text[i + 1])) {
          state = State::tag_name;
          i += 2;
          break;
        }
        if (text[i + 1] != '/') {
          ++i;  // a lone "<" is a character; what follows is read as data
          break;
        }
        // End tag open.
        if (i + 2 >= n) return false;
        if (is_ascii_alpha(text[i + 2])) {
          state = State::tag_name;
          i += 3;
        } else if (text[i + 2] == '>') {
          i += 3;  // "</>" is dropped
        } else {
          return true;  // bogus comment
        }
        break;
      case State::tag_name:
        if (c == '>') return true;
        if (is_blank(c)) state = State::before_attribute_name;
        if (c == '/') state = State::self_closing_start_tag;
        ++i;
        break;
      case State::before_attribute_name:
        if (is_blank(c)) {
          ++i;
        } else if (c == '/' || c == '>') {
          state = State::after_attribute_name;  // reconsume
        } else {
          state = State::attribute_name;
          ++i;
        }
        break;
      case State::attribute_name:
        if (is_blank(c) || c == '/' || c == '>') {
          state = State::after_attribute_name;  // reconsume
        } else {
          if (c == '=') state = State::before_attribute_value;
          ++i;
        }
        break;
      case State::after_attribute_name:
        if (c == '>') return true;
        if (c == '/') {
          state = State::self_closing_start_tag;
        } else if (c == '=') {
          state = State::before_attribute_value;
        } else if (!is_blank(c)) {
          state = State::attribute_name;
        }
        ++i;
        break;
      case State::before_attribute_value:
        if (c == '>') return true;
        if (is_blank(c)) {
          ++i;
        } else if (c == '"') {
          state = State::attribute_value_double_quoted;
          ++i;
        } else if (c == '\'') {
          state = State::attribute_value_single_quoted;
          ++i;
        } else {
          state = State::attribute_value_unquoted;  // reconsume
        }
        break;
      case State::attribute_value_double_quoted:
        if (c == '"') state = State::after_attribute_value_quoted;
        ++i;
        break;
      case State::attribute_value_single_quoted:
        if (c == '\'') state = State::after_attribute_value_quoted;
        ++i;
        break;
      case State::attribute_value_unquoted:
        if (c == '>') return true;
        if (is_blank(c)) state = State::before_attribute_name;
        ++i;
        break;
      case State::after_attribute_value_quoted:
        if (c == '>') return true;
        if (is_blank(c)) {
          state = State::before_attribute_name;
          ++i;
        } else if (c == '/') {
          state = State::self_closing_start_tag;
          ++i;
        } else {
          state = State::before_attribute_name;  // reconsume
        }
        break;
      case State::self_closing_start_tag:
        if (c == '>') return true;
        state = State::before_attribute_name;  // reconsume
        break;
    }
  }
  return false;  // end of input: a tag still open is dropped
}

}  // namespace orvane::vivo
