/*
 * Splits a multipart/form-data body into its parts while the bytes arrive, without gathering the
 * body first. `buf_` holds the received bytes, `pos_` marks the first one not yet consumed, and
 * `state_` tells what stands there. next_field() leads from the preamble over delimiters and part
 * heads to a field, next_chunk_view() hands out that field's data up to the next delimiter, and
 * both call fill() when the buffer cannot settle the matter. Call next_field() before reading:
 * outside a part's data the chunk methods give nothing. Chunk views point into `buf_`, so a later
 * call may invalidate them.
 */
#include "vivo/multipart.hpp"

#include <algorithm>
#include <cctype>

#include "common/ascii.hpp"
#include "common/text.hpp"

namespace orvane::vivo {
namespace {

namespace asio = boost::asio;

// Part heads larger than this are refused: they are held in memory whole.
constexpr std::size_t MAX_HEAD_SIZE = 16 * 1024;
// Consumed bytes are dropped from the buffer once this many pile up.
constexpr std::size_t COMPACT_THRESHOLD = 64 * 1024;
// What may follow the closing delimiter and is read past (mostly a line
// break), so that the connection goes on to its next request; the rest of a
// longer epilogue is left to the connection, which then closes.
constexpr std::size_t EPILOGUE_LIMIT = 64 * 1024;

bool is_token_char(char c) {
  // A plain char may be signed, and bytes from 128 up would then be negative; the cast puts them
  // above 127, where they are refused.
  auto u = static_cast<unsigned char>(c);
  if (u <= 32 || u >= 127) return false;
  return std::string_view("()<>@,;:\\\"/[]?={}").find(c) == std::string_view::npos;
}

// Parameters after the first ";" of a header value: name=token or
// name="quoted" (a backslash before a double quote escapes it; other
// backslashes stay, as browsers send Windows paths unescaped).
std::vector<std::pair<std::string, std::string>> parse_params(std::string_view rest) {
  // Names come out in lower case, and duplicates stay in order, so that the caller chooses which
  // one counts. `; Name="a;b"; x` gives only name = `a;b`: the quotes protect the semicolon, and x
  // has no value.
  std::vector<std::pair<std::string, std::string>> params;
  std::size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && (rest[i] == ';' || rest[i] == ' ' || rest[i] == '\t')) ++i;
    std::size_t name_start = i;
    while (i < rest.size() && rest[i] != '=' && rest[i] != ';') ++i;
    std::string name(trim_blanks(rest.substr(name_start, i - name_start)));
    std::transform(name.begin(), name.end(), name.begin(), ascii_lower);
    if (i >= rest.size() || rest[i] == ';') {
      continue;  // a parameter without a value is ignored
    }
    ++i;  // '='
    while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\t')) ++i;
    std::string value;
    if (i < rest.size() && rest[i] == '"') {
      ++i;
      while (i < rest.size() && rest[i] != '"') {
        // Stepping over the backslash makes the next line append the quote as data; otherwise the
        // loop would end the value there.
        if (rest[i] == '\\' && i + 1 < rest.size() && rest[i + 1] == '"') ++i;
        value.push_back(rest[i]);
        ++i;
      }
      if (i < rest.size()) ++i;  // closing quote
      while (i < rest.size() && rest[i] != ';') ++i;
    } else {
      std::size_t start = i;
      while (i < rest.size() && rest[i] != ';') ++i;
      value = std::string(trim_blanks(rest.substr(start, i - start)));
    }
    if (!name.empty()) params.emplace_back(std::move(name), std::move(value));
  }
  return params;
}

// RFC 5987 ext-value "UTF-8''%E6%96%87.pdf"; nothing for other charsets.
std::optional<std::string> decode_ext_value(std::string_view v) {
  // Nothing from here leaves a plain `filename` of the same header in force.
  auto q = v.find("''");
  if (q == std::string_view::npos || !ascii_iequals(v.substr(0, q), "utf-8")) return std::nullopt;
  return percent_decode(v.substr(q + 2));
}

Error stream_error(std::string_view what) { return Error(std::string(what)); }

}  // namespace

// The buffer starts with a line break that the body never sent: a body that opens directly with
// its boundary line then matches the delimiter like any later one.
MultipartReader::MultipartReader(BodySource& source, std::string boundary)
    : source_(source), delimiter_("\r\n--" + boundary), buf_("\r\n") {}

std::optional<std::string> MultipartReader::boundary_from_content_type(
    std::string_view content_type) {
  auto semi = content_type.find(';');
  std::string_view essence = trim_blanks(content_type.substr(0, semi));
  if (!ascii_iequals(essence, "multipart/form-data") || semi == std::string_view::npos) {
    return std::nullopt;
  }
  for (auto& [name, value] : parse_params(content_type.substr(semi + 1))) {
    if (name != "boundary") continue;
    // The first boundary parameter decides: an unusable one refuses the type, and later ones are
    // not tried. Values of 1 to 200 characters pass, each from 32 to 126, so no line break can get
    // into the delimiter.
    if (value.empty() || value.size() > 200) return std::nullopt;
    for (char c : value) {
      auto u = static_cast<unsigned char>(c);
      if (u < 32 || u >= 127) return std::nullopt;
    }
    return value;
  }
  return std::nullopt;
}

asio::awaitable<Status> MultipartReader::fill() {
  // The read that meets the end of the body still succeeds, so the caller looks at the buffer once
  // more; only a further request for bytes is an error.
  if (source_done_) co_return Error("incomplete multipart stream");
  // Erasing the front moves the rest. It waits until the consumed part is 64 KiB and at least half
  // the buffer, so no more bytes are moved than dropped.
  if (pos_ >= COMPACT_THRESHOLD && pos_ * 2 >= buf_.size()) {
    buf_.erase(0, pos_);
    pos_ = 0;
  }
  auto piece = co_await source_.read_some();
  if (!piece) co_return std::move(piece).error();
  if (piece->empty()) {
    source_done_ = true;
  } else {
    buf_.append(piece->data(), piece->size());
  }
  co_return Status{};
}

Result<MultipartField> MultipartReader::parse_head(std::string_view head) const {
  MultipartField field;
  while (!head.empty()) {
    auto eol = head.find("\r\n");
    std::string_view line = head.substr(0, eol);
    head = eol == std::string_view::npos ? std::string_view() : head.substr(eol + 2);
    if (line.empty()) continue;
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return stream_error("malformed multipart part header");
    std::string_view name = trim_blanks(line.substr(0, colon));
    std::string_view value = trim_blanks(line.substr(colon + 1));
    if (name.empty() || !std::all_of(name.begin(), name.end(), is_token_char)) {
      return stream_error("malformed multipart part header");
    }
    if (ascii_iequals(name, "content-disposition")) {
      auto semi = value.find(';');
      if (!ascii_iequals(trim_blanks(value.substr(0, semi)), "form-data")) continue;
      if (semi == std::string_view::npos) continue;
      // Kept apart until all parameters are read, so that `filename*` wins over `filename` in
      // either order: `filename="a.pdf"; filename*=UTF-8''b.pdf` gives b.pdf. Within one header
      // the first usable `filename*` counts.
      std::optional<std::string> ext_file_name;
      for (auto& [pname, pvalue] : parse_params(value.substr(semi + 1))) {
        if (pname == "name" && !field.name) {
          field.name = pvalue;
        } else if (pname == "filename" && !field.file_name) {
          field.file_name = pvalue;
        } else if (pname == "filename*" && !ext_file_name) {
          ext_file_name = decode_ext_value(pvalue);
        }
      }
      if (ext_file_name) field.file_name = std::move(ext_file_name);
    } else if (ascii_iequals(name, "content-type")) {
      field.content_type = std::string(value);
    }
  }
  return field;
}

asio::awaitable<Result<std::optional<MultipartField>>> MultipartReader::next_field() {
  for (;;) {
    switch (state_) {
      case State::end:
        co_return std::optional<MultipartField>();
      case State::preamble: {
        auto p = buf_.find(delimiter_, pos_);
        if (p == std::string::npos) {
          // Keep only what could still start the delimiter.
          if (buf_.size() - pos_ >= delimiter_.size()) pos_ = buf_.size() - (delimiter_.size() - 1);
          auto filled = co_await fill();
          if (!filled) co_return std::move(filled).error();
          continue;
        }
        pos_ = p;
        state_ = State::between;
        continue;
      }
      case State::data: {
        // The chunk is dropped. At the delimiter next_chunk_view() sets State::between, which ends
        // the skipping.
        auto chunk = co_await next_chunk_view();
        if (!chunk) co_return std::move(chunk).error();
        continue;  // skips the rest of the current field
      }
      case State::between: {
        // At a delimiter; then "--" (the end) or blanks and a line break.
        std::size_t after = pos_ + delimiter_.size();
        while (buf_.size() < after + 2) {
          auto filled = co_await fill();
          if (!filled) co_return std::move(filled).error();
        }
        if (buf_.compare(after, 2, "--") == 0) {
          state_ = State::end;
          co_await skip_epilogue(buf_.size() - after - 2);
          continue;
        }
        std::size_t i = after;
        for (;;) {
          while (i < buf_.size() && (buf_[i] == ' ' || buf_[i] == '\t')) ++i;
          if (i + 2 <= buf_.size()) break;
          if (i - after > 1024) co_return stream_error("malformed multipart boundary line");
          auto filled = co_await fill();
          if (!filled) co_return std::move(filled).error();
        }
        if (buf_.compare(i, 2, "\r\n") != 0) {
          co_return stream_error("malformed multipart boundary line");
        }
        pos_ = i + 2;
        state_ = State::headers;
        continue;
      }
      case State::headers: {
        std::size_t head_end;
        for (;;) {
          // Tested before the search for two line breaks in a row: with no header lines the blank
          // line comes at once, and that search would run on into the part's data.
          if (buf_.compare(pos_, 2, "\r\n") == 0) {
            head_end = pos_;  // a part without header lines
            break;
          }
          auto p = buf_.find("\r\n\r\n", pos_);
          if (p != std::string::npos) {
            // The head keeps the line break of its last header line, and the blank line's own is
            // skipped afterwards. For `A: b\r\n\r\nx` at position 0, p is 4, head_end is 6 and the
            // data starts at 8.
            head_end = p + 2;
            break;
          }
          // Bounds what is held while the blank line is still missing; the test after the loop
          // catches a head that arrived complete but too long.
          if (buf_.size() - pos_ > MAX_HEAD_SIZE) {
            co_return stream_error("multipart part headers too large");
          }
          auto filled = co_await fill();
          if (!filled) co_return std::move(filled).error();
        }
        if (head_end - pos_ > MAX_HEAD_SIZE)
          co_return stream_error("multipart part headers too large");
        auto field = parse_head(std::string_view(buf_).substr(pos_, head_end - pos_));
        if (!field) co_return std::move(field).error();
        pos_ = head_end + 2;
        state_ = State::data;
        co_return std::optional<MultipartField>(std::move(*field));
      }
    }
  }
}

asio::awaitable<void> MultipartReader::skip_epilogue(std::size_t buffered) {
  buf_.clear();
  pos_ = 0;
  // Bytes already buffered count towards the limit. The sum is tested before each read, so the
  // last piece may carry it past the limit.
  std::size_t skipped = buffered;
  while (!source_done_ && skipped <= EPILOGUE_LIMIT) {
    auto piece = co_await source_.read_some();
    // The form is whole: a body that breaks after it is the connection's affair.
    if (!piece) co_return;
    if (piece->empty()) source_done_ = true;
    skipped += piece->size();
  }
}

asio::awaitable<Result<std::optional<std::string>>> MultipartReader::next_chunk() {
  auto chunk = co_await next_chunk_view();
  if (!chunk) co_return std::move(chunk).error();
  if (!*chunk) co_return std::optional<std::string>();
  co_return std::optional<std::string>(std::string(**chunk));
}

asio::awaitable<Result<std::optional<std::string_view>>> MultipartReader::next_chunk_view() {
  if (state_ != State::data) co_return std::optional<std::string_view>();
  for (;;) {
    auto p = buf_.find(delimiter_, pos_);
    if (p != std::string::npos) {
      // Data before the delimiter goes out first and leaves `pos_` on it; the next call finds it
      // right there and ends the field. A chunk is therefore never empty, and a field without data
      // ends at once.
      if (p > pos_) {
        std::string_view chunk = std::string_view(buf_).substr(pos_, p - pos_);
        pos_ = p;
        co_return std::optional<std::string_view>(chunk);
      }
      state_ = State::between;
      co_return std::optional<std::string_view>();
    }
    // Everything but a possible start of the delimiter is data.
    std::size_t keep = delimiter_.size() - 1;
    // With the boundary `abc` the delimiter has 7 bytes, so 6 are held back: of 100 unread bytes
    // 94 go out, and a delimiter split between two pieces is still found whole.
    if (buf_.size() > pos_ + keep) {
      std::size_t end = buf_.size() - keep;
      std::string_view chunk = std::string_view(buf_).substr(pos_, end - pos_);
      pos_ = end;
      co_return std::optional<std::string_view>(chunk);
    }
    auto filled = co_await fill();
    if (!filled) co_return std::move(filled).error();
  }
}

asio::awaitable<Result<LimitedText>> MultipartReader::read_text(std::size_t limit) {
  LimitedText text;
  for (;;) {
    auto chunk = co_await next_chunk_view();
    if (!chunk) co_return std::move(chunk).error();
    if (!*chunk) co_return text;
    // `text.bytes` never grows beyond `limit`, so the subtraction cannot wrap. With a limit of 10
    // and chunks of 6 and 7 bytes, the second exceeds the remaining 4: 4 bytes are kept and
    // `too_long` is set. A field of exactly 10 bytes is not too long. The unread rest is skipped
    // by next_field().
    if ((*chunk)->size() > limit - text.bytes.size()) {
      text.bytes.append((*chunk)->substr(0, limit - text.bytes.size()));
      text.too_long = true;
      co_return text;
    }
    text.bytes += **chunk;
  }
}

}  // namespace orvane::vivo
