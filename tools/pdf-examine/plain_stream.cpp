#include "pdf-examine/plain_stream.hpp"

#include <exception>

#include "pdf-examine/pdf_limits.hpp"
#include "pdf-examine/pdf_stream_filters.hpp"

namespace orvane::pdf_examine {
namespace {

// The largest /Length or integer object read: far past any file's size.
constexpr std::int64_t MAX_LENGTH = 1LL << 52;

// What the C library takes for white space, which the PDF library skips
// after "endobj".
bool is_c_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The value of /DecodeParms: null, or a dictionary whose predictor entries
// are integers.
bool read_flate_parms(PdfLexer& lexer, FlateParms& parms) {
  lexer.skip_space();
  if (lexer.peek() != '<') return lexer.keyword("null");
  bool seen[4] = {};
  return lexer.dictionary(2, [&](std::string_view key) {
    const int index = key == "Predictor"          ? 0
                      : key == "Columns"          ? 1
                      : key == "Colors"           ? 2
                      : key == "BitsPerComponent" ? 3
                                                  : -1;
    if (index < 0) return lexer.skip_value(2);
    if (seen[index]) return false;
    seen[index] = true;
    const auto value = lexer.unsigned_integer(MAX_LENGTH);
    if (!value) return false;
    std::int64_t* fields[4] = {&parms.predictor, &parms.columns, &parms.colors,
                               &parms.bits_per_component};
    *fields[index] = *value;
    return true;
  });
}

}  // namespace

bool read_object_header(PdfLexer& lexer, std::optional<ObjectId> id) {
  const auto number = digits_value(lexer.word(), MAX_OBJECT_NUMBER);
  if (!number || *number == 0 || (id && *number != id->number) || !lexer.skip_blanks()) {
    return false;
  }
  const auto generation = digits_value(lexer.word(), MAX_GENERATION);
  if (!generation || (id && *generation != id->generation) || !lexer.skip_blanks()) return false;
  return lexer.word() == "obj";
}

bool read_object_end(PdfLexer& lexer) {
  if (!lexer.keyword("endobj")) return false;
  while (!lexer.at_end() && is_c_space(lexer.peek())) lexer.skip(1);
  return !lexer.at_end();
}

std::optional<std::uint64_t> read_plain_integer(std::string_view file, std::uint64_t offset,
                                                ObjectId id) {
  if (offset >= file.size()) return std::nullopt;
  PdfLexer lexer(file, static_cast<std::size_t>(offset));
  if (!read_object_header(lexer, id)) return std::nullopt;
  const auto value = lexer.unsigned_integer(MAX_LENGTH);
  if (!value || !read_object_end(lexer)) return std::nullopt;
  return static_cast<std::uint64_t>(*value);
}

std::optional<std::string> read_plain_stream(std::string_view file, std::uint64_t offset,
                                             std::optional<ObjectId> id,
                                             const StreamKeyReader& other_key,
                                             const LengthReader* indirect_length,
                                             const DecodedBound* decoded_bound) {
  if (offset >= file.size()) return std::nullopt;
  PdfLexer lexer(file, static_cast<std::size_t>(offset));
  if (!read_object_header(lexer, id)) return std::nullopt;

  std::optional<std::int64_t> length;
  std::optional<ObjectId> length_object;
  bool length_seen = false;
  bool filter_seen = false;
  bool parms_seen = false;
  FlateParms parms;
  const bool read = lexer.dictionary(1, [&](std::string_view key) {
    if (key == "Length") {
      if (length_seen) return false;
      length_seen = true;
      const std::size_t at = lexer.position();
      length_object = lexer.reference();
      if (length_object) return true;
      lexer.seek(at);
      length = lexer.unsigned_integer(MAX_LENGTH);
      return length.has_value();
    }
    if (key == "Filter") {
      if (filter_seen) return false;
      filter_seen = true;
      return lexer.name() == "FlateDecode";
    }
    if (key == "DecodeParms") {
      if (parms_seen) return false;
      parms_seen = true;
      return read_flate_parms(lexer, parms);
    }
    return other_key(key, lexer);
  });
  if (!read || !lexer.keyword("stream")) return std::nullopt;
  if (lexer.peek() == '\n') {
    lexer.skip(1);
  } else if (lexer.peek() == '\r' && lexer.peek(1) == '\n') {
    lexer.skip(2);
  } else {
    return std::nullopt;
  }
  const std::size_t data = lexer.position();
  if (length_object) {
    if (indirect_length == nullptr) return std::nullopt;
    const auto value = (*indirect_length)(*length_object);
    if (!value) return std::nullopt;
    length = static_cast<std::int64_t>(*value);
  }
  if (!length || static_cast<std::uint64_t>(*length) > file.size() - data) return std::nullopt;
  lexer.seek(data + static_cast<std::size_t>(*length));
  if (!lexer.keyword("endstream") || !read_object_end(lexer)) return std::nullopt;

  const std::string_view raw = file.substr(data, static_cast<std::size_t>(*length));
  std::optional<std::uint64_t> bound;
  if (decoded_bound != nullptr) {
    bound = (*decoded_bound)();
    if (!bound) return std::nullopt;
  }
  std::string decoded;
  if (filter_seen) {
    if (!decode_flate(raw, parms, decoded, bound)) return std::nullopt;
    return decoded;
  }
  // Data without a filter is copied as it is, and counts as read data too:
  // a file may name the same stream again and again.
  if (bound ? raw.size() > *bound : !BoundedPdfRead::fits_one_stream(raw.size())) {
    return std::nullopt;
  }
  try {
    std::uint64_t counted = 0;
    BoundedPdfRead::count_decoded(counted, raw.size(), bound);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return std::string(raw);
}

}  // namespace orvane::pdf_examine
