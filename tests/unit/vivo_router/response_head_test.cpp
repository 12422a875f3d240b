// The head of an answer as the server writes it, and header maps that borrow
// or own their text.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "vivo/http_types.hpp"
#include "vivo/response.hpp"

namespace orvane::vivo::testing {
namespace {

TEST(VivoResponseHead, StatusLineFieldsLengthAndConnection) {
  HttpResponse page = HttpResponse::borrowed(200, "text/html", "no-cache", "<p>hi</p>");
  // Framing fields of the answer itself never reach the wire.
  page.headers.emplace_back("Content-Length", "99");
  // Neither this nor the length of 99 appears in the expected heads. Both lines are built from the
  // arguments of write_response_head, and 9 is the true size of the body.
  page.headers.emplace_back("connection", "upgrade");
  const std::string fields = "content-type: text/html\r\ncache-control: no-cache\r\n";
  struct Case {
    unsigned status;
    unsigned version;
    bool keep_alive;
    // Without a value no Content-Length line is written, as in the 304 case; zero still writes
    // one.
    std::optional<std::size_t> length;
    std::string want;
  };
  // The Connection line appears only where the wish differs from the version's default: HTTP/1.1
  // stays open unless told to close, HTTP/1.0 the other way round.
  for (const auto& c : std::vector<Case>{
           {200, 11, true, 9, "HTTP/1.1 200 OK\r\n" + fields + "Content-Length: 9\r\n\r\n"},
           {200, 11, false, 9,
            "HTTP/1.1 200 OK\r\n" + fields + "Content-Length: 9\r\nConnection: close\r\n\r\n"},
           {200, 10, true, 9,
            "HTTP/1.0 200 OK\r\n" + fields + "Content-Length: 9\r\nConnection: keep-alive\r\n\r\n"},
           {200, 10, false, 9, "HTTP/1.0 200 OK\r\n" + fields + "Content-Length: 9\r\n\r\n"},
           {304, 11, true, std::nullopt, "HTTP/1.1 304 Not Modified\r\n" + fields + "\r\n"},
           {431, 11, false, 0,
            "HTTP/1.1 431 Request Header Fields Too Large\r\n" + fields +
                "Content-Length: 0\r\nConnection: close\r\n\r\n"},
       }) {
    page.status = c.status;
    // Old text in the buffer shows that the head replaces the contents and is not appended.
    std::string out = "left from the last answer";
    write_response_head(out, page, c.version, c.keep_alive, c.length);
    EXPECT_EQ(out, c.want) << c.status << " " << c.version << " " << c.keep_alive;
  }
}

TEST(VivoHeaderMap, BorrowedTextAndCopiesThatOwnTheirs) {
  std::string head = "Host: a";
  HeaderMap borrowed;
  // The views cover "Host" and the "a" at index 6.
  borrowed.add_borrowed(std::string_view(head).substr(0, 4), std::string_view(head).substr(6));
  borrowed.add("Cookie", "x=1");
  EXPECT_EQ(borrowed.first("host"), "a");
  HeaderMap copy = borrowed;
  // Overwrites one character in place, so the string does not reallocate and the borrowed views
  // stay valid.
  head[6] = 'b';
  EXPECT_EQ(borrowed.first("HOST"), "b");  // still the head's text
  EXPECT_EQ(copy.first("host"), "a");      // its own
  EXPECT_EQ(copy.first("cookie"), "x=1");
  HeaderMap moved = std::move(copy);
  // The text must still be readable after the map that owned it was moved from.
  EXPECT_EQ(moved.all("cookie"), std::vector<std::string_view>{"x=1"});
}

}  // namespace
}  // namespace orvane::vivo::testing
