#include "common/json.hpp"

#include <algorithm>
#include <cstdio>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/utf8.hpp"

namespace orvane {
namespace {

// The message of the library's parse error without the tag in front and
// without the text it quotes ("; last read: '…'", "parsing '…'"): a refused
// text may hold a password, which must not come back in the refusal.
std::string unquoted_message(const Json::exception& ex, const std::string& last_token) {
  std::string message = ex.what();
  // Drop the library's "[json.exception.parse_error.101] " tag.
  if (message.starts_with("[json.exception.")) {
    const auto close = message.find("] ");
    if (close != std::string::npos) message.erase(0, close + 2);
  }
  const std::string quoted = "'" + last_token + "'";
  for (const std::string_view lead : {"; last read: ", " "}) {
    const std::string part = std::string(lead) + quoted;
    if (const auto at = message.find(part); at != std::string::npos) {
      message.erase(at, part.size());
      break;
    }
  }
  return message;
}

// Builds the value through the library's SAX interface, remembering the
// member names of every open object so that a repeated name stops the parse.
// With a model, its objects keep only the declared members: the value of any
// other member is passed over (its events are counted, nothing is built).
class StrictSax {
 public:
  StrictSax(Json& root, const JsonModel* model) : root_(root), model_(model) {}

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool v) { return put(Json(v)); }
  bool number_integer(Json::number_integer_t v) { return put(Json(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return put(Json(v)); }
  bool number_float(Json::number_float_t v, const Json::string_t&) { return put(Json(v)); }
  bool string(Json::string_t& v) { return put(Json(std::move(v))); }
  bool binary(Json::binary_t& v) { return put(Json::binary(std::move(v))); }

  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(Json::string_t& k) {
    if (skip_depth_ > 0) return true;
    Frame& frame = frames_.back();
    if (frame.of_model && !declared(k)) {
      skip_next_ = true;
      return true;
    }
    if (!frame.keys.insert(k).second) {
      error_ = fmt::format("duplicate field `{}`", k);
      duplicate_ = true;
      return false;
    }
    key_ = std::move(k);
    return true;
  }

  bool parse_error(std::size_t, const std::string& last_token, const Json::exception& ex) {
    error_ = unquoted_message(ex, last_token);
    return false;
  }

  const std::string& error() const { return error_; }
  bool duplicate() const { return duplicate_; }
  bool too_deep() const { return too_deep_; }

 private:
  struct Frame {
    Json* container;
    std::unordered_set<std::string> keys;
    bool of_model = false;
  };

  bool declared(std::string_view name) const {
    const auto& members = model_->members;
    return std::find(members.begin(), members.end(), name) != members.end();
  }

  // Whether the value that starts now is passed over.
  bool skipped() {
    if (skip_depth_ > 0) return true;
    if (skip_next_) {
      skip_next_ = false;
      return true;
    }
    return false;
  }

  // Places a value in the open container (or as the root).
  Json* place(Json value) {
    if (frames_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Json& container = *frames_.back().container;
    if (container.is_array()) {
      container.push_back(std::move(value));
      return &container.back();
    }
    Json& slot = container[key_];
    slot = std::move(value);
    return &slot;
  }

  bool put(Json value) {
    if (!skipped()) place(std::move(value));
    return true;
  }

  bool open(Json empty) {
    // Skipped values count too: passing over them costs the same.
    if (++depth_ > JSON_DEPTH_LIMIT) {
      too_deep_ = true;
      return false;
    }
    if (skipped()) {
      ++skip_depth_;
      return true;
    }
    const bool is_object = empty.is_object();
    // The model's objects: the root, or the root array's elements for a list.
    const bool of_model =
        model_ != nullptr && is_object &&
        (model_->list ? frames_.size() == 1 && frames_.front().container->is_array()
                      : frames_.empty());
    frames_.push_back(Frame{place(std::move(empty)), {}, of_model});
    return true;
  }

  bool close() {
    --depth_;
    if (skip_depth_ > 0) {
      --skip_depth_;
      return true;
    }
    frames_.pop_back();
    return true;
  }

  Json& root_;
  const JsonModel* model_;
  std::vector<Frame> frames_;
  std::string key_;
  bool skip_next_ = false;
  std::size_t skip_depth_ = 0;
  std::size_t depth_ = 0;
  bool too_deep_ = false;
  bool duplicate_ = false;
  std::string error_;
};

// The line and column (from 1, in bytes, as the library counts them) of
// byte `offset` of `text`.
std::pair<std::size_t, std::size_t> line_and_column(std::string_view text, std::size_t offset) {
  const std::string_view before = text.substr(0, offset);
  const std::size_t line_start = before.rfind('\n');
  const std::size_t line =
      static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n')) + 1;
  const std::size_t column =
      offset - (line_start == std::string_view::npos ? 0 : line_start + 1) + 1;
  return {line, column};
}

// Where the nesting of `text` first goes deeper than the limit: the offset of
// that opening bracket. The reader took the text before it as well-formed,
// so the watch's count is exact there.
std::size_t first_too_deep(std::string_view text) {
  JsonDepthWatch watch;
  return watch.too_deep_after(text) ? watch.offset() : text.size();
}

Result<Json, JsonReadError> parse_strict(std::string_view text, const JsonModel* model) {
  if (text.starts_with(UTF8_BYTE_ORDER_MARK)) {
    return JsonReadError{
        true,
        "parse error at line 1, column 1: syntax error while parsing value - unexpected "
        "byte-order mark; expected JSON value"};
  }
  // The library's reader stops at a NUL byte as if the text ended there; no
  // valid JSON text holds one, so the text before it is read and the NUL is
  // refused.
  const std::size_t nul = text.find('\0');
  const std::string_view before = text.substr(0, nul);
  Json root;
  StrictSax sax(root, model);
  const bool ok = Json::sax_parse(before.begin(), before.end(), &sax);
  if (!ok && sax.too_deep()) {
    const auto [line, column] = line_and_column(before, first_too_deep(before));
    return JsonReadError{
        true, fmt::format("parse error at line {}, column {}: syntax error while parsing value - "
                          "nested deeper than {} arrays or objects",
                          line, column, JSON_DEPTH_LIMIT)};
  }
  if (!ok) {
    return JsonReadError{!sax.duplicate(),
                         sax.error().empty() ? std::string("invalid JSON") : sax.error()};
  }
  if (nul != std::string_view::npos) {
    const auto [line, column] = line_and_column(text, nul);
    return JsonReadError{
        true, fmt::format("parse error at line {}, column {}: syntax error while parsing value - "
                          "unexpected NUL byte; "
                          "expected end of input",
                          line, column)};
  }
  return root;
}

Result<Json> plain_error(Result<Json, JsonReadError> read) {
  if (read) return std::move(read).value();
  return Error(std::move(read.error().message));
}

}  // namespace

bool JsonDepthWatch::too_deep_after(std::string_view piece) {
  for (std::size_t i = 0; i < piece.size() && !too_deep_; ++i, ++offset_) {
    const char c = piece[i];
    if (in_string_) {
      if (escaped_) {
        escaped_ = false;
      } else if (c == '\\') {
        escaped_ = true;
      } else if (c == '"') {
        in_string_ = false;
      }
    } else if (c == '"') {
      in_string_ = true;
    } else if (c == '[' || c == '{') {
      too_deep_ = ++depth_ > JSON_DEPTH_LIMIT;
      if (too_deep_) return true;
    } else if ((c == ']' || c == '}') && depth_ > 0) {
      --depth_;
    }
  }
  return too_deep_;
}

Result<Json> parse_json_strict(std::string_view text) {
  return plain_error(parse_strict(text, nullptr));
}

Result<Json> parse_json_strict(std::string_view text, const JsonModel& model) {
  return plain_error(parse_strict(text, &model));
}

Result<Json, JsonReadError> read_json_strict(std::string_view text, const JsonModel* model) {
  return parse_strict(text, model);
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
