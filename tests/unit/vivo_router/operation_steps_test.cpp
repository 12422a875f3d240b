// The common steps of an operation: extraction and its rejections, their
// order against the caller step, validation, and the writing of answers.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/post.hpp>

#include "unit/vivo_router/harness.hpp"
#include "vivo/extract.hpp"

namespace orvane::vivo::testing {
namespace {

using M = HttpMethod;
using Headers = std::vector<std::pair<std::string, std::string>>;

// The id is a well-formed UUID, so a request to this path gets past path extraction and a case can
// fail at a later step.
constexpr const char* JOB_PATH = "/api/jobs/11111111-2222-4333-8444-555555555555";
// A request with this cookie gets a caller. The tests add it where they expect the validation step
// or the operation itself to be reached.
const Headers PAIR = {{"Cookie", "orvane_pair=pair-a"}};

// Takes the headers by value and appends to that copy, so a shared constant such as PAIR stays as
// it is for the next use.
Headers with(Headers h, std::string name, std::string value) {
  h.emplace_back(std::move(name), std::move(value));
  return h;
}

struct Rejection {
  std::string name;
  M method;
  std::string target;
  Headers headers;
  // An absent body is sent as an empty one, through value_or in the loop.
  std::optional<std::string> body;
  // False in the three host cases, so that the host comes from the case's own headers or is
  // absent.
  bool with_host;
  unsigned status;
  std::string text;  // exact, or a prefix when it ends in "*"
};

// No case carries a credential, yet none is answered 401: the fault in the request must be
// reported first. The empty lookup and call lists then show that neither the caller step nor an
// operation ran.
TEST(VivoOperationSteps, MalformedRequestsAreRefusedBeforeAnyCallerLookup) {
  const Headers json = {{"Content-Type", "application/json"}};
  // The statuses separate the body faults. A content type that is not JSON gives 415, text that
  // breaks off in the middle gives 400, and complete JSON that does not fit the model, through a
  // repeated or missing member, gives 422. In the query, limit=5&limit=6 is refused although
  // either value alone would be a number.
  std::vector<Rejection> cases = {
      {"no host", M::get, "/healthz", {}, {}, false, 400, "Header of type `host` was missing"},
      {"empty host",
       M::get,
       "/healthz",
       {{"Host", ""}},
       {},
       false,
       400,
       "invalid HTTP header (host)"},
      {"bad host",
       M::get,
       "/healthz",
       {{"Host", "a b"}},
       {},
       false,
       400,
       "invalid HTTP header (host)"},
      {"bad uuid",
       M::post,
       "/api/jobs/abc/cancel",
       {},
       {},
       true,
       400,
       "Invalid URL: UUID parsing failed: *"},
      {"query key twice",
       M::get,
       "/api/jobs?limit=5&limit=6",
       {},
       {},
       true,
       400,
       "Failed to deserialize query string: limit: unsupported value"},
      {"bad limit",
       M::get,
       "/api/jobs?limit=-1",
       {},
       {},
       true,
       400,
       "Failed to deserialize query string: limit: *"},
      {"no content type",
       M::patch,
       JOB_PATH,
       {},
       R"({"displayName":"x"})",
       true,
       415,
       "Expected request with `Content-Type: application/json`"},
      {"text/plain",
       M::patch,
       JOB_PATH,
       {{"Content-Type", "text/plain"}},
       R"({"displayName":"x"})",
       true,
       415,
       "Expected request with `Content-Type: application/json`"},
      {"broken json", M::patch, JOB_PATH, json, R"({"displayName":)", true, 400,
       "Failed to parse the request body as JSON: *"},
      {"duplicate member", M::patch, JOB_PATH, json, R"({"displayName":"a","displayName":"b"})",
       true, 422, "Failed to deserialize the JSON body into the target type: *"},
      {"missing member", M::patch, JOB_PATH, json, "{}", true, 422,
       "Failed to deserialize the JSON body into the target type: missing field `displayName`*"},
      {"not multipart", M::post, "/api/upload", json, "{}", true, 400,
       "Invalid `boundary` for `multipart/form-data` request"},
      {"multipart without boundary",
       M::post,
       "/api/upload",
       {{"Content-Type", "multipart/form-data"}},
       "",
       true,
       400,
       "Invalid `boundary` for `multipart/form-data` request"},
  };
  RouterFixture f;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture is shared by the cases, so the records of the previous one are dropped before
    // the empty checks below.
    f.api->clear();
    StringBody body(c.body.value_or(""));
    HttpResponse res = f.send(c.method, c.target, c.headers, &body, c.with_host);
    EXPECT_EQ(res.status, c.status);
    // A trailing star is cut off and the rest is compared as a prefix, so "limit: *" accepts
    // whatever reason follows "limit: ". Without a star the whole text must match.
    if (c.text.ends_with('*')) {
      EXPECT_TRUE(res.body_text().starts_with(c.text.substr(0, c.text.size() - 1)))
          << res.body_text();
    } else {
      EXPECT_EQ(res.body_text(), c.text);
    }
    EXPECT_EQ(res.header("content-type"), "text/plain; charset=utf-8");
    EXPECT_TRUE(f.api->lookups().empty()) << "a caller lookup ran";
    EXPECT_TRUE(f.api->calls().empty());
  }
}

// With a limit of 64 bytes the four bodies cover a declared length that is too large, an
// undeclared one that grows too large, one of exactly 64 bytes, and a read that fails.
TEST(VivoOperationSteps, OversizedJsonBodiesAreRefusedWithoutBuffering) {
  RouterFixture f(/*json_limit=*/64);
  const Headers json = with(PAIR, "Content-Type", "application/json");
  // The JSON around the name takes 18 bytes, 16 before it and 2 after, so this body has 118 bytes
  // and is over the limit even before padding is added.
  const std::string big = R"({"displayName":")" + std::string(100, 'x') + R"("})";
  // 18 bytes of JSON and 46 of name make 64, the largest body that is still accepted.
  const std::string exact = R"({"displayName":")" + std::string(64 - 18, 'x') + R"("})";
  // Guards the 18 counted by hand above. If the member name changes, the test stops here and does
  // not go on to check a wrong boundary.
  ASSERT_EQ(exact.size(), 64u);
  const std::string too_large = "Failed to buffer the request body: length limit exceeded";

  // A declared length above the limit: refused before a single read.
  StringBody declared("{}");
  // The real text has two bytes, so only the declared length can cause the refusal.
  declared.declared = 100ull * 1024 * 1024;
  HttpResponse res = f.send(M::patch, JOB_PATH, json, &declared);
  EXPECT_EQ(res.status, 413u);
  EXPECT_EQ(res.body_text(), too_large);
  EXPECT_EQ(declared.reads, 0);

  // No declared length (chunked): reading stops at the limit.
  StringBody chunked(big + std::string(1 << 20, ' '), 16, /*declare_length=*/false);
  // The padding brings the body to more than a megabyte. At 16 bytes a read, four reads give 64
  // bytes and the fifth passes the limit.
  res = f.send(M::patch, JOB_PATH, json, &chunked);
  EXPECT_EQ(res.status, 413u);
  EXPECT_EQ(res.body_text(), too_large);
  // The bound leaves one read to spare over the five that are needed. Reading the body to its end
  // would take more than 65,000.
  EXPECT_LE(chunked.reads, 6);

  // Exactly the limit is read.
  StringBody fits(exact, 7, false);
  // Pieces of 7 do not divide 64 evenly: nine reads give 63 bytes and a tenth brings the last one.
  // The limit is inclusive, so the request goes through to the operation.
  res = f.send(M::patch, JOB_PATH, json, &fits);
  EXPECT_EQ(res.status, 200u) << res.body_text();

  // A body that cannot be read.
  StringBody broken(R"({"display)", 4, false);
  // A failed read shares the opening words of the too-large answer but has status 400 and ends
  // with the reason for the failure.
  broken.fail = true;
  res = f.send(M::patch, JOB_PATH, json, &broken);
  EXPECT_EQ(res.status, 400u);
  EXPECT_EQ(res.body_text(), "Failed to buffer the request body: connection lost");
}

// Most requests here break two rules at once, and the answer shows which step came first:
// extraction, then the caller, then validation.
TEST(VivoOperationSteps, ExtractionComesBeforeTheCallerAndTheCallerBeforeValidation) {
  RouterFixture f;
  // No credential and a malformed body: the body's rejection, not 401.
  StringBody body("{", 64);
  HttpResponse res = f.send(M::patch, JOB_PATH, {{"Content-Type", "application/json"}}, &body);
  EXPECT_EQ(res.status, 400u);

  // No credential and a name repeated inside a member that the model does not
  // have: that member is skipped unread, so 401.
  StringBody ignored(R"({"displayName":"x","extra":{"a":1,"a":2},"extra":[]})");
  // The member extra also appears twice at the top level. Only names the model knows count as
  // duplicates; a repeated displayName is refused with 422 in the first test.
  res = f.send(M::patch, JOB_PATH, {{"Content-Type", "application/json"}}, &ignored);
  EXPECT_EQ(res.status, 401u) << res.body_text();

  // No credential and a rule broken: 401 (validation runs after the caller).
  res = f.send(M::get, "/api/jobs?limit=0");
  EXPECT_EQ(res.status, 401u);

  // With a caller, the rule's text, no content type.
  res = f.send(M::get, "/api/jobs?limit=0", PAIR);
  EXPECT_EQ(res.status, 400u);
  EXPECT_TRUE(res.body_text().starts_with("limit: Validation error: range")) << res.body_text();
  // This sets a broken rule apart from an extraction rejection, which is sent as text/plain.
  EXPECT_FALSE(res.header("content-type").has_value());
  // The fixture has not been cleared since the start, so this covers the requests above as well:
  // none of them reached an operation.
  EXPECT_TRUE(f.api->calls().empty());

  // A path parameter that breaks its rule.
  res = f.send(M::get, "/api/printers/a%20b/capabilities", PAIR);
  EXPECT_EQ(res.status, 400u);
  EXPECT_TRUE(res.body_text().starts_with("printer: Validation error: regex")) << res.body_text();
}

TEST(VivoOperationSteps, OperationsWithoutRulesRunTheirValidationStepOnThePool) {
  RouterFixture f;
  // Both pool threads are held: the step, and so the answer, waits for them.
  std::promise<void> release;
  // Shared, because both blocked tasks wait on the same signal and a plain future can be waited on
  // through one owner only.
  std::shared_future<void> released = release.get_future().share();
  // Posted before the request is sent, so that these tasks occupy the threads first.
  for (int i = 0; i < 2; ++i) boost::asio::post(f.pool, [released] { released.wait(); });
  // Sending blocks until the answer is there, so it runs on a thread of its own while the test
  // watches it from here.
  auto answer = std::async(std::launch::async, [&] { return f.send(M::get, JOB_PATH, PAIR); });
  EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  // Must come before get(): the request waits for the pool and the pool waits for this signal, so
  // the reverse order would never finish.
  release.set_value();
  EXPECT_EQ(answer.get().status, 200u);
}

TEST(VivoOperationSteps, PathParametersArePercentDecodedAfterMatching) {
  RouterFixture f;
  HttpResponse res = f.send(M::get, "/api/printers/HP%5FOffice/capabilities", PAIR);
  ASSERT_EQ(res.status, 200u);
  // %5F is an underscore, and the operation receives the decoded name.
  EXPECT_EQ(f.api->calls().at(0).detail, "HP_Office");
  // An encoded slash stays inside the one segment, then fails the name rule.
  res = f.send(M::get, "/api/printers/a%2Fb/capabilities", PAIR);
  EXPECT_EQ(res.status, 400u);
  // Upper-case and braced UUIDs are read too.
  res = f.send(M::get, "/api/jobs/{11111111-2222-4333-8444-55555555555A}", PAIR);
  ASSERT_EQ(res.status, 200u);
  // The operation gets the id in one form, lower case and without braces, whatever the spelling in
  // the URL. The last call is taken because the printer request above left a record too.
  EXPECT_EQ(f.api->calls().back().detail, "11111111-2222-4333-8444-55555555555a");
}

// Each case puts its own function in place of the operation's answer and sends the same request,
// so differences in the result come only from how that answer is written.
TEST(VivoOperationSteps, AnswersAreWrittenByVariantKind) {
  RouterFixture f;
  struct Case {
    std::string name;
    std::function<Result<ApiResponse, Failure>(const std::string&)> answer;
    unsigned status;
    // Empty means that the header must be absent, not that it is left unchecked.
    std::optional<std::string> content_type;
    // A trailing star marks a prefix, as in Rejection.
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
  };
  // Builds an answer function whose serialiser appends the given text unchanged, so the expected
  // body is known byte for byte.
  auto json_text = [](std::string text) {
    return [text](const std::string&) -> Result<ApiResponse, Failure> {
      return ApiResponse::json(404, text, [](const std::string& t, std::string& out) { out += t; });
    };
  };
  // The failures end in two ways. An Error returned or an exception thrown by the operation gives
  // a fixed JSON message in which "disk on fire" or "bug" does not appear. A failure while the
  // answer is being written gives a 500 without a content type.
  std::vector<Case> cases = {
      {"json error",
       json_text(R"({"error":"找不到打印任务"})"),
       404,
       "application/json",
       R"({"error":"找不到打印任务"})",
       {}},
      // A refusal is written as the JSON error variant, byte for byte.
      {"refusal",
       [](const std::string&) -> Result<ApiResponse, Failure> {
         return Refusal(409, "该任务当前不能重新打印");
       },
       409,
       "application/json",
       R"({"error":"该任务当前不能重新打印"})",
       {{"cache-control", "no-store"}}},
      {"no body with headers",
       [](const std::string&) -> Result<ApiResponse, Failure> {
         return ApiResponse::empty(302)
             .with(HeaderField::location, "/?paired=1")
             .with(HeaderField::set_cookie, "orvane_pair=t; Path=/");
       },
       302,
       std::nullopt,
       "",
       {{"location", "/?paired=1"}, {"set-cookie", "orvane_pair=t; Path=/"}}},
      {"bytes",
       [](const std::string&) -> Result<ApiResponse, Failure> {
         // The explicit length keeps the zero byte. Built from the literal alone, the string would
         // stop after "%PDF" and the test would not show that binary content survives.
         return ApiResponse::bytes(200, "application/pdf", std::string("%PDF\0x", 6))
             .with(HeaderField::content_disposition, "attachment");
       },
       200,
       "application/pdf",
       std::string("%PDF\0x", 6),
       {{"content-disposition", "attachment"}}},
      {"bad location",
       [](const std::string&) -> Result<ApiResponse, Failure> {
         // A line break cannot stand in a header value. The whole answer is replaced by a 500 that
         // names the header and shows the value with the break escaped.
         return ApiResponse::empty(302).with(HeaderField::location, "/a\nb");
       },
       500,
       std::nullopt,
       "An internal server error occurred handling location header - Unable to convert "
       "IntoHeaderValue(\"/a\\nb\") from a header failed to parse header value",
       {}},
      {"bad cookie after a good location",
       [](const std::string&) -> Result<ApiResponse, Failure> {
         // The first header is valid and the second is not. The good location must not remain on
         // the error answer, which the check after the loop over headers confirms.
         return ApiResponse::empty(302)
             .with(HeaderField::location, "/")
             .with(HeaderField::set_cookie, "a\rb");
       },
       500,
       std::nullopt,
       "An internal server error occurred handling set_cookie header - *",
       {}},
      {"unexpected error",
       [](const std::string&) -> Result<ApiResponse, Failure> { return Error("disk on fire"); },
       500,
       "application/json; charset=utf-8",
       R"({"error":"服务器错误"})",
       {}},
      {"method throws",
       [](const std::string&) -> Result<ApiResponse, Failure> { throw std::runtime_error("bug"); },
       500,
       "application/json; charset=utf-8",
       R"({"error":"服务器错误"})",
       {}},
      {"serialiser fails",
       [](const std::string&) -> Result<ApiResponse, Failure> {
         // The serialiser reports its failure through the returned Status here and by throwing in
         // the next case. Both must give the same empty 500.
         return ApiResponse::json(
             200, 1, [](int, std::string&) -> Status { return Error("invalid UTF-8"); });
       },
       500,
       std::nullopt,
       "",
       {}},
      {"serialiser throws",
       [](const std::string&) -> Result<ApiResponse, Failure> {
         return ApiResponse::json(200, 1, [](int, std::string&) { throw std::runtime_error("x"); });
       },
       500,
       std::nullopt,
       "",
       {}},
      {"handler sets a security header",
       [](const std::string&) -> Result<ApiResponse, Failure> {
         return ApiResponse::empty(204).with(HeaderField::cache_control, "no-store");
       },
       204,
       std::nullopt,
       "",
       {{"cache-control", "no-store"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    f.api->answer = c.answer;
    // The cancel route needs no body and accepts the pair cookie, so nothing stops the request
    // before the case's function is called.
    HttpResponse res = f.send(M::post, std::string(JOB_PATH) + "/cancel", PAIR);
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(res.header("content-type"), c.content_type);
    if (c.body.ends_with('*')) {
      EXPECT_TRUE(res.body_text().starts_with(c.body.substr(0, c.body.size() - 1)));
    } else {
      EXPECT_EQ(res.body_text(), c.body);
    }
    for (const auto& [name, value] : c.headers) EXPECT_EQ(res.header(name), value) << name;
    // Selects the four cases where writing the answer failed. Headers set by the operation must be
    // gone, or the client would get a redirect target or a cookie along with an error.
    if (c.status == 500 && c.content_type == std::nullopt) {
      EXPECT_FALSE(res.header("location").has_value());
      EXPECT_FALSE(res.header("set-cookie").has_value());
    }
    // Holds for the failed answers as well as the good ones.
    EXPECT_EQ(res.header("x-frame-options"), "DENY");
  }
}

// The answer starts with two frame headers in different spelling and a loose content policy. Names
// are compared without regard to case, so both frame headers give way to a single DENY.
TEST(VivoOperationSteps, SecurityHeadersReplaceWhatAnAnswerCarries) {
  HttpResponse res = HttpResponse::plain(200);
  res.headers.emplace_back("X-Frame-Options", "SAMEORIGIN");
  res.headers.emplace_back("x-frame-options", "ALLOW-FROM x");
  res.headers.emplace_back("Content-Security-Policy", "default-src *");
  add_security_headers(res);
  // The count is needed because looking up one value could hide a leftover duplicate.
  EXPECT_EQ(res.header_count("x-frame-options"), 1u);
  EXPECT_EQ(res.header("x-frame-options"), "DENY");
  // This header was not in the answer before, so the step adds missing fields as well as replacing
  // existing ones.
  EXPECT_EQ(res.header("x-content-type-options"), "nosniff");
  EXPECT_EQ(res.header("referrer-policy"), "no-referrer");
  EXPECT_EQ(res.header("content-security-policy"),
            "default-src 'self'; img-src 'self' data: blob:; style-src 'self'; script-src 'self'; "
            "connect-src 'self'");
}

TEST(VivoOperationSteps, EventStreamAnswerHasOneCacheControl) {
  // A source without events is enough, since only the head of the answer is examined.
  struct Empty : EventSource {
    boost::asio::awaitable<std::optional<ServerSentEvent>> next() override {
      co_return std::nullopt;
    }
  };
  RouterFixture f;
  f.api->events = [] { return std::make_shared<Empty>(); };
  HttpResponse res = f.send(M::get, "/api/events", PAIR);
  EXPECT_EQ(res.status, 200u);
  EXPECT_TRUE(res.is_event_stream());
  EXPECT_EQ(res.header("content-type"), "text/event-stream");
  // The stream brings its own cache rule, and no second one may be added beside it.
  EXPECT_EQ(res.header_count("cache-control"), 1u);
  EXPECT_EQ(res.header("cache-control"), "no-cache, no-transform");
  EXPECT_EQ(res.header("x-content-type-options"), "nosniff");
}

// Parts from both headers land in one jar, whatever the case of the header name, and the later a=2
// replaces a=1. Blanks around name and value are trimmed, and only the first equals sign divides
// them, so "tok=en" stays whole. The part b has no equals sign and gives no cookie.
TEST(VivoExtraction, CookieJarAndHost) {
  HeaderMap h;
  h.add("Cookie", "a=1; orvane_pair = tok=en ;b");
  h.add("cookie", "a=2;;=x");
  CookieJar jar = CookieJar::from_headers(h);
  EXPECT_EQ(jar.get("orvane_pair"), "tok=en");
  EXPECT_EQ(jar.get("a"), "2");
  EXPECT_FALSE(jar.get("b").has_value());

  // A colon must be followed by a numeric port, so "example.com:" and "h:port" fail, while the
  // colons of an IPv6 address are accepted inside brackets.
  for (auto [value, ok] : std::vector<std::pair<std::string, bool>>{{"localhost", true},
                                                                    {"127.0.0.1:6176", true},
                                                                    {"[::1]:80", true},
                                                                    {"example.com:", false},
                                                                    {"a b", false},
                                                                    {"", false},
                                                                    {"h:port", false}}) {
    HeaderMap hm;
    hm.add("HOST", value);
    EXPECT_EQ(extract_host(hm).ok(), ok) << value;
  }
}

// The inputs fix which reason is given first. In "xyz" the characters are wrong as well as the
// length, and the character is reported. Without hyphens the total length is judged; with them the
// number of groups comes first, then the size of each, as with a last group of 4 digits where 12
// are needed.
TEST(VivoExtraction, UuidReasons) {
  EXPECT_TRUE(uuid_parse_reason("xyz").starts_with("invalid character"));
  EXPECT_TRUE(uuid_parse_reason("abc").starts_with("invalid length"));
  EXPECT_TRUE(uuid_parse_reason("1234").starts_with("invalid length"));
  EXPECT_TRUE(uuid_parse_reason("1234-56").starts_with("invalid group count"));
  EXPECT_TRUE(
      uuid_parse_reason("11111111-2222-4333-8444-5555").starts_with("invalid group length"));
  // The character takes several bytes in UTF-8 and must be quoted whole, not cut after its first
  // byte.
  EXPECT_TRUE(uuid_parse_reason("文").find("`文`") != std::string::npos);
  // Parameters and letter case do not matter, and a +json suffix counts under application/ if a
  // name stands before it.
  EXPECT_TRUE(is_json_content_type("application/json; charset=utf-8"));
  EXPECT_TRUE(is_json_content_type("Application/Problem+JSON"));
  EXPECT_FALSE(is_json_content_type("application/jsonx"));
  EXPECT_FALSE(is_json_content_type("text/json"));
  EXPECT_FALSE(is_json_content_type("application/+json"));
}

}  // namespace
}  // namespace orvane::vivo::testing
