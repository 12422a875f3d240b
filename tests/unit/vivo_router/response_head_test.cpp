// The head of an answer as the server writes it, and header maps that borrow
// or own their text.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "common/time.hpp"
#include "vivo/http_types.hpp"
#include "vivo/response.hpp"

namespace orvane::vivo::testing {
namespace {

// 1994-11-06T08:49:37.5Z
Timestamp fixed_clock() { return Timestamp{784111777, 500'000'000}; }

struct FixedClock {
  FixedClock() { set_clock_for_tests(&fixed_clock); }
  ~FixedClock() { set_clock_for_tests(nullptr); }
};

TEST(VivoResponseHead, StatusLineFieldsLengthAndConnection) {
  const FixedClock clock;
  HttpResponse page = HttpResponse::borrowed(200, "text/html", "no-cache", "<p>hi</p>");
  // Framing fields of the answer itself never reach the wire.
  page.headers.emplace_back("Content-Length", "99");
  page.headers.emplace_back("connection", "upgrade");
  const std::string fields =
      "Date: Sun, 06 Nov 1994 08:49:37 GMT\r\ncontent-type: text/html\r\ncache-control: "
      "no-cache\r\n";
  struct Case {
    unsigned status;
    unsigned version;
    bool keep_alive;
    std::optional<std::size_t> length;
    std::string want;
  };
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
    std::string out = "left from the last answer";
    write_response_head(out, page, c.version, c.keep_alive, c.length);
    EXPECT_EQ(out, c.want) << c.status << " " << c.version << " " << c.keep_alive;
  }
}

TEST(VivoResponseHead, HttpDates) {
  for (const auto& [seconds, want] : std::vector<std::pair<std::int64_t, std::string>>{
           {0, "Thu, 01 Jan 1970 00:00:00 GMT"},
           {-1, "Wed, 31 Dec 1969 23:59:59 GMT"},
           {951782400, "Tue, 29 Feb 2000 00:00:00 GMT"},
           {4102444799, "Thu, 31 Dec 2099 23:59:59 GMT"},
       }) {
    EXPECT_EQ(format_http_date(Timestamp{seconds, 999'999'999}), want);
  }
}

TEST(VivoHeaderMap, BorrowedTextAndCopiesThatOwnTheirs) {
  std::string head = "Host: a";
  HeaderMap borrowed;
  borrowed.add_borrowed(std::string_view(head).substr(0, 4), std::string_view(head).substr(6));
  borrowed.add("Cookie", "x=1");
  EXPECT_EQ(borrowed.first("host"), "a");
  HeaderMap copy = borrowed;
  head[6] = 'b';
  EXPECT_EQ(borrowed.first("HOST"), "b");  // still the head's text
  EXPECT_EQ(copy.first("host"), "a");      // its own
  EXPECT_EQ(copy.first("cookie"), "x=1");
  HeaderMap moved = std::move(copy);
  EXPECT_EQ(moved.all("cookie"), std::vector<std::string_view>{"x=1"});
}

}  // namespace
}  // namespace orvane::vivo::testing
