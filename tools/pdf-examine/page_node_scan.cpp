#include "pdf-examine/page_node_scan.hpp"

#include <array>
#include <cstddef>
#include <string_view>
#include <utility>

namespace orvane::pdf_examine {
namespace {

// The largest object number and generation a reference may carry here: the
// library's own are ints, and its generations end at 65535.
constexpr std::int64_t MAX_OBJECT_NUMBER = 0x7FFFFFFF;
constexpr std::int64_t MAX_GENERATION = 65535;

// What each byte is to PDF's tokens: white space, a delimiter, or a regular
// character of a number, keyword or name.
enum class CharClass : unsigned char { regular, space, delimiter };

constexpr std::array<CharClass, 256> CHAR_CLASSES = [] {
  std::array<CharClass, 256> classes{};
  for (unsigned char c : {' ', '\n', '\r', '\t', '\f', '\0'}) classes[c] = CharClass::space;
  for (unsigned char c : {'(', ')', '<', '>', '[', ']', '{', '}', '/', '%'}) {
    classes[c] = CharClass::delimiter;
  }
  return classes;
}();

CharClass class_of(char c) { return CHAR_CLASSES[static_cast<unsigned char>(c)]; }
bool is_space(char c) { return class_of(c) == CharClass::space; }
bool is_regular(char c) { return class_of(c) == CharClass::regular; }

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Digits only, no sign: the value, or none past `max`.
std::optional<std::int64_t> unsigned_integer(std::string_view word, std::int64_t max) {
  if (word.empty() || word.size() > 18) return std::nullopt;
  std::int64_t value = 0;
  for (char c : word) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value > max) return std::nullopt;
  return value;
}

// A number as PDF writes it: a sign, digits and at most one point, with at
// least one digit.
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

// Reads the tokens of one object from a position of the file. Every reader
// gives false for what it does not know, and nothing is read past the end.
class Scanner {
 public:
  Scanner(std::string_view file, std::size_t at) : file_(file), at_(at) {}

  // Skips white space and comments.
  void skip_space() {
    while (at_ < file_.size()) {
      const char c = file_[at_];
      if (is_space(c)) {
        ++at_;
      } else if (c == '%') {
        while (at_ < file_.size() && file_[at_] != '\r' && file_[at_] != '\n') ++at_;
      } else {
        break;
      }
    }
  }

  // Skips white space only (between the words of "N G obj").
  bool skip_blanks() {
    const std::size_t start = at_;
    while (at_ < file_.size() && is_space(file_[at_])) ++at_;
    return at_ > start;
  }

  // The regular characters from here: a number or a keyword.
  std::string_view word() {
    const std::size_t start = at_;
    while (at_ < file_.size() && is_regular(file_[at_])) ++at_;
    return file_.substr(start, at_ - start);
  }

  bool at_end() const { return at_ >= file_.size(); }
  char peek(std::size_t ahead = 0) const {
    return at_ + ahead < file_.size() ? file_[at_ + ahead] : '\0';
  }
  bool starts(std::string_view text) const { return file_.substr(at_).starts_with(text); }

  // "N G obj" exactly here.
  bool object_header(ObjectId id) {
    const auto number = unsigned_integer(word(), MAX_OBJECT_NUMBER);
    if (!number || *number != id.number || !skip_blanks()) return false;
    const auto generation = unsigned_integer(word(), MAX_GENERATION);
    if (!generation || *generation != id.generation || !skip_blanks()) return false;
    return word() == "obj";
  }

  // The top dictionary of a node and the "endobj" after it.
  bool node(PageNode& node) {
    skip_space();
    if (!starts("<<")) return false;
    at_ += 2;
    bool type = false;
    for (;;) {
      skip_space();
      if (starts(">>")) {
        at_ += 2;
        break;
      }
      if (peek() != '/') return false;
      ++at_;
      const std::string_view key = word();
      // The library reads "#xx" in a name as the character it stands for.
      if (key.find('#') != std::string_view::npos) return false;
      bool* seen = key == "Kids"     ? &node.has_kids
                   : key == "Parent" ? &node.has_parent
                   : key == "Type"   ? &type
                                     : nullptr;
      if (seen != nullptr) {
        if (*seen) return false;
        *seen = true;
      }
      const bool read = key == "Kids" ? kids(node.kids) : value(1);
      if (!read) return false;
    }
    skip_space();
    return word() == "endobj";
  }

 private:
  // The items of the array that starts here, each read by `item`, and its
  // closing bracket.
  template <class Item>
  bool items(const Item& item) {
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

  // An array of indirect references.
  bool kids(std::vector<ObjectId>& kids) {
    skip_space();
    if (peek() != '[') return false;
    return items([&] {
      const auto number = unsigned_integer(word(), MAX_OBJECT_NUMBER);
      skip_space();
      const auto generation = unsigned_integer(word(), MAX_GENERATION);
      skip_space();
      if (!number || *number == 0 || !generation || word() != "R") return false;
      kids.push_back(ObjectId{*number, *generation});
      return true;
    });
  }

  // Any one value, `depth` arrays and dictionaries deep.
  bool value(int depth) {
    skip_space();
    if (at_end()) return false;
    const char c = peek();
    if (c == '/') {
      ++at_;
      word();
      return true;
    }
    if (c == '(') return literal_string();
    if (c == '<' && peek(1) == '<') return dictionary(depth + 1);
    if (c == '<') return hex_string();
    if (c == '[') return array(depth + 1);
    if (!is_regular(c)) return false;
    const std::string_view first = word();
    if (first == "true" || first == "false" || first == "null") return true;
    if (!is_number(first)) return false;
    // "N G R" is one value; two numbers without "R" are two.
    if (unsigned_integer(first, MAX_OBJECT_NUMBER)) {
      const std::size_t after_first = at_;
      skip_space();
      if (unsigned_integer(word(), MAX_GENERATION)) {
        skip_space();
        if (word() == "R") return true;
      }
      at_ = after_first;
    }
    return true;
  }

  bool array(int depth) {
    if (depth > PAGE_NODE_NESTING) return false;
    return items([&] { return value(depth); });
  }

  bool dictionary(int depth) {
    if (depth > PAGE_NODE_NESTING) return false;
    at_ += 2;
    for (;;) {
      skip_space();
      if (starts(">>")) {
        at_ += 2;
        return true;
      }
      if (peek() != '/') return false;
      ++at_;
      word();
      if (!value(depth)) return false;
    }
  }

  bool literal_string() {
    ++at_;
    int open = 1;
    while (at_ < file_.size()) {
      const char c = file_[at_++];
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

  bool hex_string() {
    ++at_;
    while (at_ < file_.size()) {
      const char c = file_[at_++];
      if (c == '>') return true;
      if (!is_hex_digit(c) && !is_space(c)) return false;
    }
    return false;
  }

  std::string_view file_;
  std::size_t at_;
};

}  // namespace

std::optional<PageNode> scan_page_node(std::string_view file, std::uint64_t offset, ObjectId id) {
  if (offset >= file.size()) return std::nullopt;
  Scanner scanner(file, static_cast<std::size_t>(offset));
  PageNode node;
  if (!scanner.object_header(id) || !scanner.node(node)) return std::nullopt;
  return node;
}

}  // namespace orvane::pdf_examine
