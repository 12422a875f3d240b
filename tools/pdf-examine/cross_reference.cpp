#include "pdf-examine/cross_reference.hpp"

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "pdf-examine/plain_stream.hpp"

namespace orvane::pdf_examine {
namespace {

// The library looks for "startxref" among the file's last 1054 bytes.
constexpr std::size_t STARTXREF_WINDOW = 1054;
// Sections read at most: more is no ordinary history of updates.
constexpr int MAX_SECTIONS = 10'000;
// The library's ints, and the offsets a table entry can hold.
constexpr std::int64_t MAX_INT = 0x7FFFFFFF;
constexpr std::int64_t MAX_OFFSET = 1LL << 45;
// What a cross-reference stream may decode to beyond what its entries take.
constexpr std::uint64_t XREF_STREAM_SLACK = 1U << 20;
// An entry of a cross-reference table in its standard form:
// "oooooooooo ggggg n" and a two-byte line end.
constexpr std::size_t ENTRY_SIZE = 20;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// An integer token as the library's tokenizer takes one: an optional sign
// and digits.
bool is_integer_token(std::string_view word) {
  if (!word.empty() && (word.front() == '+' || word.front() == '-')) word.remove_prefix(1);
  if (word.empty()) return false;
  for (char c : word) {
    if (!is_digit(c)) return false;
  }
  return true;
}

// The offset after the last "startxref" followed by an integer among the
// file's last bytes, found as the library finds it: each search goes on
// from the offset token of the one before.
std::optional<std::uint64_t> startxref_offset(std::string_view file) {
  constexpr std::string_view KEYWORD = "startxref";
  std::size_t from = file.size() > STARTXREF_WINDOW ? file.size() - STARTXREF_WINDOW : 0;
  std::optional<std::string_view> last;
  for (;;) {
    const std::size_t at = file.find(KEYWORD, from);
    if (at == std::string_view::npos) break;
    PdfLexer lexer(file, at);
    if (lexer.word() == KEYWORD) {
      lexer.skip_space();
      const std::size_t token = lexer.position();
      const std::string_view value = lexer.word();
      if (is_integer_token(value)) {
        last = value;
        from = token;
        continue;
      }
    }
    from = at + 1;
  }
  if (!last) return std::nullopt;
  const auto offset = digits_value(*last, MAX_OFFSET);
  if (!offset || *offset == 0) return std::nullopt;
  return static_cast<std::uint64_t>(*offset);
}

// The digits of a fixed-width field.
std::uint64_t field_value(std::string_view digits) {
  std::uint64_t value = 0;
  for (char c : digits) value = value * 10 + static_cast<std::uint64_t>(c - '0');
  return value;
}

class Reader {
 public:
  explicit Reader(std::string_view file) : file_(file) {}

  std::optional<CrossReference> read() {
    if (!starts_with_pdf_header(file_)) return std::nullopt;
    auto offset = startxref_offset(file_);
    if (!offset) return std::nullopt;
    std::set<std::uint64_t> visited;
    int sections = 0;
    while (*offset != 0) {
      if (++sections > MAX_SECTIONS || *offset >= file_.size()) return std::nullopt;
      visited.insert(*offset);
      // The library skips white space before a section, with a warning.
      if (is_line_space(file_[*offset])) return std::nullopt;
      const std::string_view head = file_.substr(*offset, 6);
      if (head.starts_with("xref") && head.size() > 4 && is_line_space(head[4])) {
        std::size_t skip = 4;
        while (skip < head.size() && is_line_space(head[skip])) ++skip;
        offset = table(*offset + skip);
      } else {
        offset = stream(*offset, true);
      }
      if (!offset || (*offset != 0 && visited.contains(*offset))) return std::nullopt;
    }
    if (!root_) return std::nullopt;
    return CrossReference{std::move(objects_), *root_, encrypted_};
  }

 private:
  // The keys of a trailer or a cross-reference stream's dictionary that
  // matter here; each at most once.
  struct Trailer {
    std::optional<std::int64_t> size;
    std::optional<std::int64_t> prev;
    std::optional<ObjectId> root;
    std::optional<std::int64_t> xref_stream;
    bool encrypt = false;
    int seen = 0;

    // Reads `key` if it is one of them.
    bool read(std::string_view key, PdfLexer& lexer) {
      const int bit = key == "Size"      ? 1
                      : key == "Prev"    ? 2
                      : key == "Root"    ? 4
                      : key == "XRefStm" ? 8
                      : key == "Encrypt" ? 16
                                         : 0;
      if (bit == 0) return lexer.skip_value(1);
      if ((seen & bit) != 0) return false;
      seen |= bit;
      switch (bit) {
        case 1:
          size = lexer.unsigned_integer(MAX_INT);
          return size.has_value();
        case 2:
          prev = lexer.unsigned_integer(MAX_OFFSET);
          return prev.has_value() && *prev != 0;
        case 4:
          root = lexer.reference();
          return root.has_value();
        case 8:
          xref_stream = lexer.unsigned_integer(MAX_OFFSET);
          return xref_stream.has_value() && *xref_stream != 0;
        default:
          encrypt = true;
          return lexer.skip_value(1);
      }
    }
  };

  // The newest trailer names the catalog; any trailer's /Encrypt leaves the
  // file to the library.
  bool take(const Trailer& trailer) {
    encrypted_ = encrypted_ || trailer.encrypt;
    if (root_) return true;
    if (!trailer.size || !trailer.root) return false;
    root_ = trailer.root;
    return true;
  }

  // A cross-reference table from its first subsection at `at`: the offset
  // of the section before it, 0 for none.
  std::optional<std::uint64_t> table(std::size_t at) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> freed;
    for (;;) {
      // "first count": the library reads the line within 50 bytes.
      const std::string_view line = file_.substr(at, 50);
      std::size_t p = 0;
      const auto digits = [&] {
        const std::size_t start = p;
        while (p < line.size() && is_digit(line[p])) ++p;
        return line.substr(start, p - start);
      };
      const auto first = digits_value(digits(), MAX_INT);
      if (!first || p >= line.size() || !is_line_space(line[p])) return std::nullopt;
      while (p < line.size() && is_line_space(line[p])) ++p;
      const auto count = digits_value(digits(), MAX_INT);
      while (p < line.size() && is_line_space(line[p])) ++p;
      if (!count || p >= line.size() || *first + *count > MAX_INT + 1) return std::nullopt;
      at += p;
      if (static_cast<std::uint64_t>(*count) * ENTRY_SIZE > file_.size() - at) {
        return std::nullopt;
      }
      for (std::int64_t i = 0; i < *count; ++i, at += ENTRY_SIZE) {
        const std::string_view entry = file_.substr(at, ENTRY_SIZE + 1);
        if (!standard_entry(entry)) return std::nullopt;
        const auto number = static_cast<std::uint32_t>(*first + i);
        const auto generation = static_cast<std::uint32_t>(field_value(entry.substr(11, 5)));
        if (entry[17] == 'n') {
          objects_.add(number, ObjectTable::Entry::plain, generation,
                       field_value(entry.substr(0, 10)));
        } else if (number < ObjectTable::CAPACITY) {  // the table drops the others
          freed.emplace_back(number, generation);
        }
      }
      PdfLexer lexer(file_, at);
      if (lexer.keyword("trailer")) {
        at = lexer.position();
        break;
      }
    }

    PdfLexer lexer(file_, at);
    Trailer trailer;
    if (!lexer.dictionary(1, [&](std::string_view key) { return trailer.read(key, lexer); })) {
      return std::nullopt;
    }
    if (lexer.keyword("stream") || !take(trailer)) return std::nullopt;
    // The library reads the stream of a hybrid file between the table's
    // entries in use and its free ones, and goes on with the table's /Prev.
    if (trailer.xref_stream && !stream(static_cast<std::uint64_t>(*trailer.xref_stream), false)) {
      return std::nullopt;
    }
    for (const auto& [number, generation] : freed) {
      objects_.add(number, ObjectTable::Entry::free, generation, 0);
    }
    return static_cast<std::uint64_t>(trailer.prev.value_or(0));
  }

  // "oooooooooo ggggg n" with a line end of " \r", " \n" or "\r\n", and no
  // more line ends after it (the library would skip them too).
  static bool standard_entry(std::string_view entry) {
    if (entry.size() != ENTRY_SIZE + 1) return false;
    for (std::size_t i = 0; i < 16; ++i) {
      if (i == 10 ? entry[i] != ' ' : !is_digit(entry[i])) return false;
    }
    if (entry[16] != ' ' || (entry[17] != 'n' && entry[17] != 'f')) return false;
    const std::string_view end = entry.substr(18, 2);
    if (end != " \r" && end != " \n" && end != "\r\n") return false;
    return entry[20] != '\r' && entry[20] != '\n';
  }

  // The cross-reference stream at `offset`: the offset of the section before
  // it (0 for none; and 0 for the stream of a hybrid file, whose /Prev the
  // library does not follow).
  std::optional<std::uint64_t> stream(std::uint64_t offset, bool section) {
    Trailer trailer;
    bool type_seen = false;
    bool xref_type = false;
    std::vector<std::int64_t> widths;
    std::optional<std::vector<std::int64_t>> index;
    const auto read_integers = [&](PdfLexer& lexer, std::vector<std::int64_t>& values,
                                   std::int64_t max) {
      return lexer.array([&] {
        const auto value = lexer.unsigned_integer(max);
        if (value) values.push_back(*value);
        return value.has_value();
      });
    };
    // What the data must decode to, as /W and /Index (else /Size) give it;
    // none for a range past the library's numbers.
    const auto expected_size = [&]() -> std::optional<std::uint64_t> {
      if (widths.size() != 3 || !trailer.size) return std::nullopt;
      if (!index) index = std::vector<std::int64_t>{0, *trailer.size};
      std::uint64_t entries = 0;
      for (std::size_t i = 0; i < index->size(); i += 2) {
        if ((*index)[i] + (*index)[i + 1] > MAX_INT + 1) return std::nullopt;
        entries += static_cast<std::uint64_t>((*index)[i + 1]);
      }
      return entries * static_cast<std::uint64_t>(widths[0] + widths[1] + widths[2]);
    };
    // The stream decodes to no more than its entries (and a little over, which
    // the library reads with a warning): a file with millions of objects has
    // a cross-reference stream of that size, a file that claims few entries
    // cannot make it decode to more.
    const DecodedBound bound = [&]() -> std::optional<std::uint64_t> {
      const auto size = expected_size();
      if (!size) return std::nullopt;
      return *size + XREF_STREAM_SLACK;
    };
    const auto data = read_plain_stream(
        file_, offset, std::nullopt,
        [&](std::string_view key, PdfLexer& lexer) {
          if (key == "Type") {
            if (type_seen) return false;
            type_seen = true;
            xref_type = lexer.name() == "XRef";
            return xref_type;
          }
          if (key == "W") {
            if (!widths.empty()) return false;
            return read_integers(lexer, widths, 8) && widths.size() == 3;
          }
          if (key == "Index") {
            if (index) return false;
            index.emplace();
            return read_integers(lexer, *index, MAX_INT) && !index->empty() &&
                   index->size() % 2 == 0;
          }
          return trailer.read(key, lexer);
        },
        nullptr, &bound);
    if (!data || !xref_type) return std::nullopt;
    const auto size = expected_size();
    const std::size_t entry_size = static_cast<std::size_t>(widths[0] + widths[1] + widths[2]);
    if (!size || entry_size == 0 || data->size() != *size) return std::nullopt;

    const auto* bytes = reinterpret_cast<const unsigned char*>(data->data());
    for (std::size_t range = 0; range < index->size(); range += 2) {
      for (std::int64_t k = 0; k < (*index)[range + 1]; ++k) {
        std::uint64_t fields[3] = {widths[0] == 0 ? 1U : 0U, 0, 0};
        for (int j = 0; j < 3; ++j) {
          for (std::int64_t b = 0; b < widths[j]; ++b) fields[j] = fields[j] << 8 | *bytes++;
        }
        const auto number = static_cast<std::uint32_t>((*index)[range] + k);
        switch (fields[0]) {
          case 0:
            objects_.add(number, ObjectTable::Entry::free, 0, 0);
            break;
          case 1:
            if (fields[1] > MAX_OFFSET || fields[2] > MAX_INT) return std::nullopt;
            objects_.add(number, ObjectTable::Entry::plain, static_cast<std::uint32_t>(fields[2]),
                         fields[1]);
            break;
          case 2:
            if (fields[1] > MAX_INT || fields[2] > MAX_INT) return std::nullopt;
            objects_.add(number, ObjectTable::Entry::in_stream, 0, fields[1]);
            break;
          default:
            return std::nullopt;
        }
      }
    }
    if (!section) {
      encrypted_ = encrypted_ || trailer.encrypt;
      return 0;
    }
    if (!take(trailer)) return std::nullopt;
    return static_cast<std::uint64_t>(trailer.prev.value_or(0));
  }

  std::string_view file_;
  ObjectTable objects_;
  std::optional<ObjectId> root_;
  bool encrypted_ = false;
};

}  // namespace

bool starts_with_pdf_header(std::string_view file) {
  if (!file.starts_with("%PDF-")) return false;
  std::size_t at = 5;
  if (at >= file.size() || !is_digit(file[at])) return false;
  while (at < file.size() && is_digit(file[at])) ++at;
  return at + 1 < file.size() && file[at] == '.' && is_digit(file[at + 1]);
}

std::optional<CrossReference> read_cross_reference(std::string_view file) {
  return Reader(file).read();
}

}  // namespace orvane::pdf_examine
