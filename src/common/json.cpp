#include "common/json.hpp"

#include <algorithm>
#include <cstdio>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "common/utf8.hpp"

namespace orvane {
namespace {

// Builds the value like the plain parser, remembering the member names of
// every open object so that a repeated name stops the parse.
class StrictSax {
 public:
  explicit StrictSax(Json& root) : dom_(root, false) {}

  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(Json::number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return dom_.number_unsigned(v); }
  bool number_float(Json::number_float_t v, const Json::string_t& s) {
    return dom_.number_float(v, s);
  }
  bool string(Json::string_t& v) { return dom_.string(v); }
  bool binary(Json::binary_t& v) { return dom_.binary(v); }

  bool start_object(std::size_t n) {
    keys_.emplace_back();
    return dom_.start_object(n);
  }
  bool key(Json::string_t& k) {
    if (!keys_.back().insert(k).second) {
      error_ = fmt::format("duplicate field `{}`", k);
      return false;
    }
    return dom_.key(k);
  }
  bool end_object() {
    keys_.pop_back();
    return dom_.end_object();
  }
  bool start_array(std::size_t n) { return dom_.start_array(n); }
  bool end_array() { return dom_.end_array(); }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    std::string_view what = ex.what();
    // Drop the library's "[json.exception.parse_error.101] " tag.
    if (what.starts_with("[json.exception.")) {
      const auto close = what.find("] ");
      if (close != std::string_view::npos) what.remove_prefix(close + 2);
    }
    error_ = std::string(what);
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  nlohmann::detail::json_sax_dom_parser<Json> dom_;
  std::vector<std::unordered_set<std::string>> keys_;
  std::string error_;
};

}  // namespace

Result<Json> parse_json_strict(std::string_view text) {
  if (text.starts_with(UTF8_BYTE_ORDER_MARK)) {
    return Error(
        "parse error at line 1, column 1: syntax error while parsing value - unexpected "
        "byte-order mark; expected JSON value");
  }
  // The library's reader stops at a NUL byte as if the text ended there; no
  // valid JSON text holds one, so the text before it is read and the NUL is
  // refused.
  const std::size_t nul = text.find('\0');
  const std::string_view before = text.substr(0, nul);
  Json root;
  StrictSax sax(root);
  const bool ok =
      Json::sax_parse(before.begin(), before.end(), &sax, nlohmann::detail::input_format_t::json,
                      /*strict=*/true, /*ignore_comments=*/false);
  if (!ok) return Error(sax.error().empty() ? std::string("invalid JSON") : sax.error());
  if (nul != std::string_view::npos) {
    const std::size_t line_start = before.rfind('\n');
    const std::size_t line =
        static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n')) + 1;
    const std::size_t column =
        nul - (line_start == std::string_view::npos ? 0 : line_start + 1) + 1;
    return Error(
        fmt::format("parse error at line {}, column {}: syntax error while parsing value - "
                    "unexpected NUL byte; "
                    "expected end of input",
                    line, column));
  }
  return root;
}

void append_json_string(std::string& out, std::string_view text) {
  if (!is_valid_utf8(text)) {
    // Bytes that are not UTF-8 are written as replacement characters, never as invalid JSON.
    append_json_string(out, utf8_lossy(text));
    return;
  }
  out += '"';
  std::size_t plain = 0;  // start of the run not yet copied
  const auto flush = [&](std::size_t upto) {
    if (upto > plain) out.append(text.substr(plain, upto - plain));
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto ch = static_cast<unsigned char>(text[i]);
    const char* escape = nullptr;
    switch (ch) {
      case '"':
        escape = "\\\"";
        break;
      case '\\':
        escape = "\\\\";
        break;
      case '\b':
        escape = "\\b";
        break;
      case '\f':
        escape = "\\f";
        break;
      case '\n':
        escape = "\\n";
        break;
      case '\r':
        escape = "\\r";
        break;
      case '\t':
        escape = "\\t";
        break;
      default:
        break;
    }
    if (escape != nullptr) {
      flush(i);
      out += escape;
      plain = i + 1;
    } else if (ch < 0x20) {
      flush(i);
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(ch));
      out += buf;
      plain = i + 1;
    }
  }
  flush(text.size());
  out += '"';
}

std::string json_string(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  append_json_string(out, text);
  return out;
}

std::string dump_json(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace orvane
