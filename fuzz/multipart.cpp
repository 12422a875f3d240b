// The multipart/form-data reader as the upload reads it: the boundary taken
// from a Content-Type value, then every field, text fields up to a limit and
// file fields chunk by chunk, from a body that arrives in pieces.
//
// Input: a byte for the piece size, a byte for the text limit, the
// Content-Type value up to the first line feed, then the body.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "vivo/multipart.hpp"

namespace {

namespace asio = boost::asio;
using namespace orvane;
using namespace orvane::vivo;

class PieceSource final : public BodySource {
 public:
  PieceSource(std::string_view body, std::size_t piece) : body_(body), piece_(piece) {}
  std::optional<std::uint64_t> content_length() const override { return std::nullopt; }
  asio::awaitable<Result<std::string_view>> read_some() override {
    const std::size_t n = std::min(piece_, body_.size());
    // A copy of the piece: what the reader keeps must not point into the input.
    last_.assign(body_.substr(0, n));
    body_.remove_prefix(n);
    co_return std::string_view(last_);
  }

 private:
  std::string_view body_;
  std::size_t piece_;
  std::string last_;
};

asio::awaitable<void> read_form(MultipartReader& reader, std::size_t text_limit) {
  for (int fields = 0; fields < 64; ++fields) {
    auto field = co_await reader.next_field();
    if (!field || !*field) co_return;
    if (!(*field)->file_name) {
      auto text = co_await reader.read_text(text_limit);
      if (!text) co_return;
      if (text->bytes.size() > text_limit) std::abort();
      continue;
    }
    for (;;) {
      auto chunk = co_await reader.next_chunk();
      if (!chunk) co_return;
      if (!*chunk) break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t piece = 1 + data[0] * 8;
  const std::size_t text_limit = data[1] * 32;
  std::string_view rest(reinterpret_cast<const char*>(data) + 2, size - 2);
  const auto line_end = rest.find('\n');
  if (line_end == std::string_view::npos) return 0;
  auto boundary = MultipartReader::boundary_from_content_type(rest.substr(0, line_end));
  if (!boundary) return 0;
  rest.remove_prefix(line_end + 1);

  PieceSource source(rest, piece);
  MultipartReader reader(source, std::move(*boundary));
  asio::io_context io;
  asio::co_spawn(io, read_form(reader, text_limit), asio::detached);
  io.run();
  return 0;
}
