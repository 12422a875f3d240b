// Streaming reader of multipart/form-data bodies: fields one after another,
// each field's data chunk by chunk, never more than one read buffer in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "common/error.hpp"

namespace orvane::vivo {

// Where body bytes come from: the connection (or a test).
class BodySource {
 public:
  virtual ~BodySource() = default;
  // The declared body length, when the request has a Content-Length.
  virtual std::optional<std::uint64_t> content_length() const = 0;
  // The next piece of the body; an empty text at its end. Fails when the body
  // cannot be read (connection lost, malformed framing, body limit exceeded).
  // The text stays valid until the next call.
  virtual boost::asio::awaitable<Result<std::string_view>> read_some() = 0;
};

// The head of one field (part) of the form.
struct MultipartField {
  std::optional<std::string> name;          // Content-Disposition "name"
  std::optional<std::string> file_name;     // Content-Disposition "filename", when given
  std::optional<std::string> content_type;  // the part's Content-Type as sent
};

// The data of a text field read up to a limit.
struct LimitedText {
  std::string bytes;      // at most `limit` bytes
  bool too_long = false;  // the field held more than `limit` bytes
};

class MultipartReader {
 public:
  MultipartReader(BodySource& source, std::string boundary);

  // The boundary of a Content-Type "multipart/form-data; boundary=…", or
  // nothing when the type is another or has no usable boundary.
  static std::optional<std::string> boundary_from_content_type(std::string_view content_type);

  // Moves to the next field, skipping whatever is left of the current one.
  // Nothing when the form has ended, once the body's epilogue after the
  // closing delimiter has been read past (up to a limit). Fails on a
  // malformed or truncated body.
  boost::asio::awaitable<Result<std::optional<MultipartField>>> next_field();

  // The next chunk of the current field's data; nothing at the field's end.
  boost::asio::awaitable<Result<std::optional<std::string>>> next_chunk();

  // The same without a copy: the chunk stays valid until the next call.
  boost::asio::awaitable<Result<std::optional<std::string_view>>> next_chunk_view();

  // Reads the current field's data while it fits in `limit` bytes. A longer
  // field stops the reading at the first byte beyond the limit (the rest is
  // never held in memory) and gives `too_long`.
  boost::asio::awaitable<Result<LimitedText>> read_text(std::size_t limit);

  // True once the closing boundary has been read.
  bool finished() const { return state_ == State::end; }

 private:
  enum class State { preamble, headers, data, between, end };

  boost::asio::awaitable<Status> fill();
  // Reads and drops the body after the closing delimiter; `buffered` bytes
  // of it are already in the buffer.
  boost::asio::awaitable<void> skip_epilogue(std::size_t buffered);
  Result<MultipartField> parse_head(std::string_view head) const;

  BodySource& source_;
  std::string delimiter_;  // "\r\n--" + boundary
  std::string buf_;
  std::size_t pos_ = 0;
  bool source_done_ = false;
  State state_ = State::preamble;
};

}  // namespace orvane::vivo
