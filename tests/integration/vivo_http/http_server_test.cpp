// The HTTP server over loopback: keep-alive, pipelining, HEAD, HTTP/1.0,
// Expect, the security headers and the Date on the wire, malformed and
// oversized requests, truncated uploads, stalled clients and the event stream.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "common/ascii.hpp"
#include "common/time.hpp"
#include "integration/vivo_http/live_server.hpp"

namespace orvane::vivo::testing {
namespace {

using namespace std::chrono_literals;

// Drives the server with hand-written request bytes and checks the answers as a client sees them.
// Each test starts its own LiveServer and talks to it through blocking Clients; the fake API
// behind it records calls and lets a test replace `multipart`, `answer` or `events`. The server
// runs on its own threads, so a replacement must be in place before the request that uses it is
// sent. The policy is compared for equality, so this text must match the server's header exactly.
const std::string CSP =
    "default-src 'self'; img-src 'self' data: blob:; style-src 'self'; script-src 'self'; "
    "connect-src 'self'";

// Every answer carries the security headers and the time it was sent.
template <class Response>
void expect_security_headers(const Response& res) {
  // The clock is read after the answer has arrived, so the second may have changed in between: a
  // Date of 12:00:00 checked at 12:00:01 still passes.
  const Timestamp now = now_utc();
  const std::string date(res["date"]);
  EXPECT_TRUE(date == format_http_date(now) ||
              date == format_http_date(now - std::chrono::seconds(1)))
      << date;
  EXPECT_EQ(res["x-content-type-options"], "nosniff");
  EXPECT_EQ(res["referrer-policy"], "no-referrer");
  EXPECT_EQ(res["x-frame-options"], "DENY");
  EXPECT_EQ(res["content-security-policy"], CSP);
}

// `extra` holds whole header lines, each with its own CRLF, because the blank line that ends the
// head follows it directly.
std::string get(const std::string& target, const std::string& extra = "") {
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "\r\n";
}

// An upload that reads every field to its end and answers 202.
asio::awaitable<Result<ApiResponse, Failure>> read_all_fields(MultipartReader& reader) {
  for (;;) {
    // The result has three forms: an error for a broken form, an empty optional at the end of the
    // form, or a field.
    auto field = co_await reader.next_field();
    if (!field) co_return ApiResponse::bytes(400, "text/plain", "broken form");
    if (!*field) co_return ApiResponse::bytes(202, "text/plain", "");
  }
}

TEST(VivoHttp, KeepAliveAndHead) {
  LiveServer server;
  Client client(server.port());
  auto got = client.exchange(get("/healthz"));
  EXPECT_EQ(got.result_int(), 200);
  EXPECT_EQ(got.body(), R"({"operation":"get_health","caller":"none"})");
  // Same connection: HEAD gives the same head and no body.
  auto head = client.exchange("HEAD /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", true);
  EXPECT_EQ(head.result_int(), 200);
  // HEAD announces the length of the body that GET would send. The `true` passed above tells the
  // client's parser not to wait for that body.
  EXPECT_EQ(head["content-length"], std::to_string(got.body().size()));
  EXPECT_EQ(head["content-type"], "application/json");
  expect_security_headers(head);
  // And the connection still serves a third request.
  auto again = client.exchange(get("/api/status", "Cookie: orvane_pair=pair-a\r\n"));
  EXPECT_EQ(again.result_int(), 200);
  // The HEAD request reaches the API like the GETs, so it counts as one of the three calls.
  EXPECT_EQ(server.api->calls().size(), 3u);
}

TEST(VivoHttp, PipelinedRequestsAreAnsweredInOrder) {
  LiveServer server;
  server.api->multipart =
      [](MultipartReader& reader) -> asio::awaitable<Result<ApiResponse, Failure>> {
    std::string names;
    for (;;) {
      auto field = co_await reader.next_field();
      // An error and the end of the form both leave the loop, so the returned names are what shows
      // that the field was read.
      if (!field || !*field) break;
      names += (*field)->name.value_or("?");
    }
    co_return ApiResponse::bytes(202, "text/plain", names);
  };
  const std::string body =
      "--B\r\nContent-Disposition: form-data; name=\"files\"\r\n\r\nx\r\n--B--\r\n";
  Client client(server.port());
  // Four requests in one write, one with a body: four answers in the order asked.
  client.send(get("/healthz") + "HEAD /healthz HTTP/1.1\r\nHost: x\r\n\r\n" +
              "POST /api/upload HTTP/1.1\r\nHost: x\r\nCookie: orvane_pair=pair-a\r\n"
              "Content-Type: multipart/form-data; boundary=B\r\nContent-Length: " +
              std::to_string(body.size()) + "\r\n\r\n" + body + get("/nothing.js"));
  // The client keeps its buffer between reads, so later answers that arrive together with this one
  // aren't lost.
  auto first = client.read();
  EXPECT_EQ(first.result_int(), 200);
  EXPECT_EQ(first.body(), R"({"operation":"get_health","caller":"none"})");
  // Without `true` the parser would take the third answer for the body announced by the HEAD
  // answer's Content-Length.
  auto second = client.read(true);
  EXPECT_EQ(second.result_int(), 200);
  EXPECT_EQ(second["content-length"], std::to_string(first.body().size()));
  auto third = client.read();
  EXPECT_EQ(third.result_int(), 202);
  EXPECT_EQ(third.body(), "files");
  // No route matches /nothing.js, so LiveServer's fallback answers. It also shows that the
  // upload's body ended exactly where this request began.
  EXPECT_EQ(client.read().result_int(), 404);
  // And the connection stays open for more.
  EXPECT_EQ(client.exchange(get("/healthz")).result_int(), 200);
}

TEST(VivoHttp, ExpectContinue) {
  LiveServer server;
  server.api->multipart = read_all_fields;
  const std::string body =
      "--B\r\nContent-Disposition: form-data; name=\"files\"\r\n\r\nabc\r\n--B--\r\n";
  // Builds only the head; the body is sent separately so that each case decides when. `credential`
  // is a whole Cookie line, or empty for an anonymous request.
  auto upload = [&](const std::string& version, const std::string& credential) {
    return "POST /api/upload HTTP/" + version + "\r\nHost: x\r\n" + credential +
           "Content-Type: multipart/form-data; boundary=B\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nExpect: 100-continue\r\n\r\n";
  };
  {
    // The interim answer comes only once the body is wanted, then the final one.
    Client client(server.port());
    auto interim = client.exchange(upload("1.1", "Cookie: orvane_pair=pair-a\r\n"));
    EXPECT_EQ(interim.result_int(), 100);
    // Only the form's bytes go out here; the answer read back is the final one to the request sent
    // above.
    EXPECT_EQ(client.exchange(body).result_int(), 202);
    EXPECT_EQ(client.exchange(get("/healthz")).result_int(), 200);
  }
  {
    // A request refused before its body is read: the final answer at once, no
    // interim one, and the connection closes, its body never read.
    Client client(server.port());
    auto refused = client.exchange(upload("1.1", ""));
    EXPECT_EQ(refused.result_int(), 401);
    // End of stream and a reset both count as closed, since closing a socket with unread input can
    // reset the connection.
    EXPECT_TRUE(client.closed_by_server());
  }
  {
    // HTTP/1.0 knows no interim answers: the client sends the body at once.
    Client client(server.port());
    auto res = client.exchange(upload("1.0", "Cookie: orvane_pair=pair-a\r\n") + body);
    EXPECT_EQ(res.result_int(), 202);
    // Beast stores the version as major * 10 + minor, so HTTP/1.0 is 10 and HTTP/1.1 is 11.
    EXPECT_EQ(res.version(), 10u);
    EXPECT_TRUE(client.closed_by_server());
  }
}

TEST(VivoHttp, ConnectionRulesAndOversizedHeads) {
  LiveServer server;
  struct Case {
    std::string request;
    int status;
    // Beast gives an empty string for an absent field, so "" means that no Connection field was
    // sent.
    std::string connection;  // the answer's Connection field
    bool kept;               // the connection serves another request
  };
  // HTTP/1.0 closes unless asked to keep alive and HTTP/1.1 keeps unless asked to close; the
  // answer names the choice only where it departs from that default. The last row sends a
  // 71680-byte header value, and the refusal also ends the connection.
  for (const auto& c : std::vector<Case>{
           {"GET /healthz HTTP/1.0\r\nHost: x\r\n\r\n", 200, "", false},
           {"GET /healthz HTTP/1.0\r\nHost: x\r\nConnection: keep-alive\r\n\r\n", 200, "keep-alive",
            true},
           {get("/healthz"), 200, "", true},
           {get("/healthz", "Connection: close\r\n"), 200, "close", false},
           {get("/healthz", "X-Big: " + std::string(70 * 1024, 'a') + "\r\n"), 431, "close", false},
       }) {
    // Only the first 60 characters are traced, so the oversized header doesn't flood a failure
    // message.
    SCOPED_TRACE(c.request.substr(0, 60));
    Client client(server.port());
    auto res = client.exchange(c.request);
    EXPECT_EQ(res.result_int(), c.status);
    EXPECT_EQ(res["connection"], c.connection);
    expect_security_headers(res);
    if (c.kept) {
      EXPECT_EQ(client.exchange(get("/healthz")).result_int(), 200);
    } else {
      EXPECT_TRUE(client.closed_by_server());
    }
  }
}

TEST(VivoHttp, AbsoluteFormTargetIsRoutedByItsPath) {
  LiveServer server;
  struct Case {
    std::string request;
    int status;
    std::string body_prefix;
  };
  // The `limit=0` row can fail validation only if the query survives the removal of scheme and
  // host. "a b" is no valid host, so that row passes only because the target's own host is used.
  for (const auto& c : std::vector<Case>{
           {"GET http://127.0.0.1:6176/healthz HTTP/1.1\r\nHost: 127.0.0.1:6176\r\n\r\n", 200,
            R"({"operation":"get_health","caller":"none"})"},
           // The query goes with the path.
           {"GET http://127.0.0.1/api/jobs?limit=0 HTTP/1.1\r\nHost: 127.0.0.1\r\n"
            "Cookie: orvane_pair=pair-a\r\n\r\n",
            400, "limit: Validation error"},
           // The target's host stands in for the Host field...
           {"GET http://127.0.0.1/healthz HTTP/1.1\r\nHost: a b\r\n\r\n", 200,
            R"({"operation":"get_health","caller":"none"})"},
           // ...which an HTTP/1.1 request must still carry.
           {"GET http://127.0.0.1/healthz HTTP/1.1\r\n\r\n", 400,
            "Header of type `host` was missing"},
       }) {
    SCOPED_TRACE(c.request);
    Client client(server.port());
    auto res = client.exchange(c.request);
    EXPECT_EQ(res.result_int(), c.status);
    EXPECT_TRUE(res.body().starts_with(c.body_prefix)) << res.body();
  }
}

TEST(VivoHttp, SecurityHeadersOnEveryKindOfAnswer) {
  LiveServer server;
  server.api->answer = [](const std::string& op) -> Result<ApiResponse, Failure> {
    // Only cancel_job fails, which gives the 500 row below a handler error; the other operations
    // answer with an empty JSON object.
    if (op == "cancel_job") return Error("boom");
    return ApiResponse::json(200, std::string("{}"),
                             [](const std::string& t, std::string& out) { out += t; });
  };
  struct Case {
    std::string request;
    int status;
  };
  // A well-formed UUID, so the request gets past path parsing and reaches the handler.
  const std::string job = "/api/jobs/11111111-2222-4333-8444-555555555555";
  // The rows stop at different stages: missing credential, success, no such route, wrong method,
  // bad query, missing Host and a failing handler.
  for (const auto& c : std::vector<Case>{
           {get("/api/status"), 401},
           {get("/api/status", "Cookie: orvane_pair=pair-a\r\n"), 200},
           {get("/nothing.js"), 404},
           {"POST /healthz HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n", 405},
           {get("/api/jobs?limit=0", "Cookie: orvane_pair=pair-a\r\n"), 400},
           {"GET /healthz HTTP/1.1\r\n\r\n", 400},
           {"POST " + job + "/cancel HTTP/1.1\r\nHost: x\r\nCookie: orvane_pair=pair-a\r\n\r\n",
            500},
       }) {
    SCOPED_TRACE(c.request);
    Client client(server.port());
    auto res = client.exchange(c.request);
    EXPECT_EQ(res.result_int(), c.status);
    expect_security_headers(res);
  }
  // A request the HTTP parser refuses gets them as well.
  Client client(server.port());
  // This isn't a request line, so the answer is made without the router ever seeing a request.
  auto res = client.exchange("GARBAGE\r\n\r\n");
  EXPECT_EQ(res.result_int(), 400);
  expect_security_headers(res);
}

TEST(VivoHttp, RejectionsOnTheWire) {
  LiveServer server;
  struct Case {
    std::string request;
    int status;
    std::string body_prefix;
  };
  const std::string job = "/api/jobs/11111111-2222-4333-8444-555555555555";
  // No row carries a credential, yet none gets 401: these checks on the request's form come first.
  // JSON that doesn't parse gives 400, while JSON that parses but doesn't fit the target type
  // gives 422. The Content-Length values must equal the bodies' byte counts, 5 for the cut-off
  // object and 35 for the last one, or the server would wait for more.
  for (const auto& c : std::vector<Case>{
           {"GET /healthz HTTP/1.1\r\n\r\n", 400, "Header of type `host` was missing"},
           {"POST /api/jobs/abc/cancel HTTP/1.1\r\nHost: x\r\n\r\n", 400,
            "Invalid URL: UUID parsing failed: "},
           {get("/api/jobs?status=ready&status=ready"), 400,
            "Failed to deserialize query string: status: unsupported value"},
           {"PATCH " + job +
                " HTTP/1.1\r\nHost: x\r\nContent-Type: text/plain\r\n"
                "Content-Length: 2\r\n\r\n{}",
            415, "Expected request with `Content-Type: application/json`"},
           {"PATCH " + job +
                " HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                "Content-Length: 5\r\n\r\n{\"a\":",
            400, "Failed to parse the request body as JSON: "},
           {"PATCH " + job +
                " HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                "Content-Length: 35\r\n\r\n{\"displayName\":\"a\",\"displayName\":1}",
            422, "Failed to deserialize the JSON body into the target type: "},
       }) {
    SCOPED_TRACE(c.request);
    Client client(server.port());
    auto res = client.exchange(c.request);
    EXPECT_EQ(res.result_int(), c.status);
    // Only the start is compared where the rest of the message is the parser's own detail.
    EXPECT_TRUE(res.body().starts_with(c.body_prefix)) << res.body();
    EXPECT_EQ(res["content-type"], "text/plain; charset=utf-8");
  }
  // One server takes all the rows, so this covers every one of them: each refusal came before the
  // API was asked anything.
  EXPECT_TRUE(server.api->lookups().empty());
  EXPECT_TRUE(server.api->calls().empty());
}

TEST(VivoHttp, OversizedJsonBodyIsRefusedAtOnce) {
  LiveServer server;
  Client client(server.port(), 3000);
  auto start = std::chrono::steady_clock::now();
  // 100 MiB announced, a few bytes sent: the answer must not wait for the rest.
  auto res = client.exchange(
      "POST /api/setup HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
      "Content-Length: 104857600\r\n\r\n{\"username\":");
  EXPECT_EQ(res.result_int(), 413);
  EXPECT_EQ(res.body(), "Failed to buffer the request body: length limit exceeded");
  // The client never sends the rest, so a server that waited for it would miss this bound.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_TRUE(client.closed_by_server());
  // Chunked: refused once the limit is crossed, not buffered to the end.
  Client chunked(server.port(), 3000);
  // 64 * 1024 = 65536 bytes, which is 10000 in hexadecimal, the size written before each chunk
  // below.
  std::string piece(64 * 1024, ' ');
  chunked.send(
      "POST /api/setup HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
      "Transfer-Encoding: chunked\r\n\r\n");
  // Twenty chunks make 1310720 bytes, and the closing zero-size chunk is never sent. The 413
  // therefore can't depend on reaching the end of the body.
  for (int i = 0; i < 20; ++i) chunked.send("10000\r\n" + piece + "\r\n");
  auto res2 = chunked.read();
  EXPECT_EQ(res2.result_int(), 413);
}

// `declared` is separate from the body's real size so that a test can announce more than it sends.
std::string multipart_request(const std::string& body, std::size_t declared) {
  return "POST /api/upload HTTP/1.1\r\nHost: x\r\nCookie: orvane_pair=pair-a\r\n"
         "Content-Type: multipart/form-data; boundary=B\r\n"
         "Content-Length: " +
         std::to_string(declared) + "\r\n\r\n" + body;
}

// An upload that reads every field and answers how many data bytes it got,
// or 400 with the fixed multipart text when the body breaks.
asio::awaitable<Result<ApiResponse, Failure>> read_upload(MultipartReader& reader) {
  std::size_t bytes = 0;
  auto refuse = [] {
    return ApiResponse::bytes(400, "text/plain", "Error parsing `multipart/form-data` request");
  };
  for (;;) {
    auto field = co_await reader.next_field();
    if (!field) co_return refuse();
    if (!*field) break;
    for (;;) {
      // Chunks follow the same three-way pattern as fields: an error, an empty optional at the end
      // of the field, or data.
      auto chunk = co_await reader.next_chunk();
      if (!chunk) co_return refuse();
      if (!*chunk) break;
      // Counts field data only; delimiters and part headers are not included.
      bytes += (*chunk)->size();
    }
  }
  co_return ApiResponse::bytes(202, "text/plain", std::to_string(bytes));
}

TEST(VivoHttp, MultipartBodiesStreamWithinTheBodyLimit) {
  ServeOptions options;
  options.body_limit = 1000;
  LiveServer server(options);
  server.api->multipart = read_upload;
  const std::string head =
      "--B\r\nContent-Disposition: form-data; name=\"files\"; filename=\"a.pdf\"\r\n\r\n";
  const std::string tail = "\r\n--B--\r\n";
  // Pads the field so that the whole form is `total` bytes. The framing takes 71 + 9 = 80 bytes,
  // so 1000 leaves 920 for the data. `total` must be at least 80, or the unsigned subtraction
  // would wrap.
  auto body_of = [&](std::size_t total) {
    return head + std::string(total - head.size() - tail.size(), 'x') + tail;
  };
  {
    Client client(server.port());
    // Exactly at the limit passes, and one byte more fails below. The limit applies to the whole
    // body, framing included, not just to the field's data.
    auto res = client.exchange(multipart_request(body_of(1000), 1000));
    EXPECT_EQ(res.result_int(), 202);
    EXPECT_EQ(res.body(), std::to_string(1000 - head.size() - tail.size()));
  }
  {
    Client client(server.port());
    auto res = client.exchange(multipart_request(body_of(1001), 1001));
    EXPECT_EQ(res.result_int(), 400);
  }
  {
    // Truncated: the client stops half-way and closes its side.
    Client client(server.port());
    std::string body = body_of(1000);
    client.send(multipart_request(body.substr(0, 500), 1000));
    // Closes only the sending direction, so the server sees the end of input while the answer can
    // still be read.
    client.shutdown_send();
    auto res = client.read();
    EXPECT_EQ(res.result_int(), 400);
    EXPECT_EQ(res.body(), "Error parsing `multipart/form-data` request");
  }
  {
    // Complete framing, but the form lacks its closing boundary.
    Client client(server.port());
    // The declared length is met, so HTTP sees a complete body; only the form reader can notice
    // that "--B--" is absent.
    std::string body = "--B\r\nContent-Disposition: form-data; name=\"files\"\r\n\r\nabc";
    auto res = client.exchange(multipart_request(body, body.size()));
    EXPECT_EQ(res.result_int(), 400);
  }
  {
    // Expect: 100-continue is answered before the body is sent.
    Client client(server.port());
    std::string body = body_of(200);
    std::string request = multipart_request(body, body.size());
    // The first blank line ends the HTTP head, as the form's own comes later. Stepping back 2
    // drops the empty line's CRLF, so the Expect field joins the head before a new blank line
    // closes it.
    auto split = request.find("\r\n\r\n") + 4;
    client.send(request.substr(0, split - 2) + "Expect: 100-continue\r\n\r\n");
    auto interim = client.read();
    EXPECT_EQ(interim.result_int(), 100);
    client.send(body);
    auto res = client.read();
    EXPECT_EQ(res.result_int(), 202);
  }
}

TEST(VivoHttp, AFormsEpilogueIsReadSoTheConnectionIsKept) {
  LiveServer server;
  server.api->multipart = read_upload;
  const std::string form =
      "--B\r\nContent-Disposition: form-data; name=\"files\"\r\n\r\nabc\r\n--B--";
  {
    // The line break after the closing delimiter comes a moment later, as
    // it may in a packet of its own.
    Client client(server.port());
    // Two more bytes are declared than sent, for the line break that follows. The form is already
    // complete at "--B--", so the handler can finish first; left unread, those bytes would be
    // taken for the start of the next request.
    client.send(multipart_request(form, form.size() + 2));
    std::this_thread::sleep_for(50ms);
    client.send("\r\n");
    auto res = client.read();
    EXPECT_EQ(res.result_int(), 202);
    // Empty means that no Connection field was sent, the HTTP/1.1 sign that the connection stays
    // open.
    EXPECT_EQ(res["connection"], "");
    EXPECT_EQ(client.exchange(get("/healthz")).result_int(), 200);
  }
  {
    // An epilogue beyond what is read past: the answer, then the close.
    const std::string epilogue(3 * 1024 * 1024, 'e');
    Client client(server.port());
    auto res = client.exchange(multipart_request(form + epilogue, form.size() + epilogue.size()));
    EXPECT_EQ(res.result_int(), 202);
    // The upload still succeeds; only the reuse of the connection is given up, and the client is
    // told so.
    EXPECT_EQ(res["connection"], "close");
  }
}

TEST(VivoHttp, StalledClientsAreDisconnected) {
  ServeOptions options;
  // Short enough for both stalls below to end well inside the four-second bound.
  options.read_timeout = 300ms;
  LiveServer server(options);
  auto start = std::chrono::steady_clock::now();
  Client half_head(server.port());
  // The head breaks off inside a field name, so no request is ever complete and no handler runs.
  half_head.send("GET /healthz HTTP/1.1\r\nHo");
  EXPECT_TRUE(half_head.closed_by_server());
  server.api->multipart = read_upload;
  Client half_body(server.port());
  half_body.send(multipart_request("--B\r\n", 500));
  // 500 bytes were announced and 5 sent. A single answered byte would make this false, so the
  // connection must end without a response.
  EXPECT_TRUE(half_body.closed_by_server());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
  // The server still answers others.
  Client fine(server.port());
  EXPECT_EQ(fine.exchange(get("/healthz")).result_int(), 200);
}

TEST(VivoHttp, EventStreamIsWrittenAsEventsArrive) {
  struct TwoEvents : EventSource {
    int sent = 0;
    asio::awaitable<std::optional<ServerSentEvent>> next() override {
      // An empty optional ends the stream; without it the server would go on asking for events and
      // the first client's read would not finish.
      if (sent == 2) co_return std::nullopt;
      // Counted before the event is built, so 1 selects "connected" and 2 selects "job".
      ++sent;
      co_return ServerSentEvent{
          sent == 1 ? "connected" : "job",
          std::make_shared<const std::string>(sent == 1 ? "{\"at\":1}" : "{\"id\":2}")};
    }
  };
  LiveServer server;
  // Each call makes a new source, so the HTTP/1.0 client below also starts from "connected".
  server.api->events = [] { return std::make_shared<TwoEvents>(); };
  Client client(server.port());
  auto res = client.exchange(get("/api/events", "Authorization: Bearer token-b\r\n"));
  EXPECT_EQ(res.result_int(), 200);
  EXPECT_EQ(res["content-type"], "text/event-stream");
  EXPECT_EQ(res["cache-control"], "no-cache, no-transform");
  // Exactly one field, so no general caching rule was added beside the stream's own.
  EXPECT_EQ(res.count("cache-control"), 1u);
  // The length isn't known when the head goes out, so none may be announced.
  EXPECT_EQ(res.count("content-length"), 0u);
  expect_security_headers(res);
  EXPECT_EQ(res.body(), "event: connected\ndata: {\"at\":1}\n\nevent: job\ndata: {\"id\":2}\n\n");

  // HTTP/1.0 knows no chunks: the events as they are, until the close.
  Client old_client(server.port());
  old_client.send("GET /api/events HTTP/1.0\r\nHost: x\r\nAuthorization: Bearer token-b\r\n\r\n");
  // Returns the bytes undecoded, unlike `read`, so chunk sizes would show up in the comparison
  // below.
  const std::string raw = old_client.read_to_end();
  const auto head_end = raw.find("\r\n\r\n");
  ASSERT_NE(head_end, std::string::npos) << raw;
  EXPECT_TRUE(raw.starts_with("HTTP/1.0 200 OK\r\n")) << raw;
  // Field names ignore case, so the head is lowercased before the search.
  EXPECT_EQ(ascii_lowercase(raw.substr(0, head_end)).find("transfer-encoding"), std::string::npos)
      << raw;
  // The 4 skips the blank line that ends the head; what remains must be the events and nothing
  // else.
  EXPECT_EQ(raw.substr(head_end + 4),
            "event: connected\ndata: {\"at\":1}\n\nevent: job\ndata: {\"id\":2}\n\n");

  // Without a credential: the plain 401, no stream.
  Client anonymous(server.port());
  auto denied = anonymous.exchange(get("/api/events"));
  EXPECT_EQ(denied.result_int(), 401);
  EXPECT_EQ(denied.body(), "");
  EXPECT_EQ(denied.count("content-type"), 0u);
}

}  // namespace
}  // namespace orvane::vivo::testing
