// Hostile request bodies against the real server over loopback: each is
// refused (or served) in its own words without echoing a secret, without
// holding the threads that serve others, and without the server's memory
// growing with what the body holds.
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/process_status.hpp"
#include "support/sample_documents.hpp"
#include "support/server_fixture.hpp"

namespace orvane::hostile_test {
namespace {

using namespace std::chrono_literals;
using testing::HttpAnswer;
using testing::HttpConnection;
using testing::MultipartForm;
using testing::ServerFixture;

// Declared ahead of Body, whose content_type takes it as its default.
const std::string JSON_TYPE = "application/json";
// Goes with status 400 in the table: the text is not well-formed JSON or nests too deep. The
// answer's own detail follows the prefix, so the cases compare only the beginning.
const std::string SYNTAX_REJECTION = "Failed to parse the request body as JSON: ";
// Goes with status 422: the JSON parses, but a value has the wrong type.
const std::string SHAPE_REJECTION = "Failed to deserialize the JSON body into the target type: ";

// `levels` arrays, one inside the other.
std::string nested(std::size_t levels) {
  // nested(2) is "[[]]". The n-th opening bracket stands at column n, which is how the table can
  // name the column where level 65 begins.
  return std::string(levels, '[') + std::string(levels, ']');
}

// An object whose member "x" the invitation model does not read.
const std::string SKIPPED_MEMBER = R"({"serverUrl":null,"x":)";

// One request as the table describes it. With neither flag set it carries no credential.
struct Body {
  std::string method = "POST";
  std::string target;
  std::string content_type = JSON_TYPE;
  std::string text;
  bool as_admin = false;   // the administrator's session cookie
  bool as_device = false;  // the paired device's bearer token
};

struct Case {
  std::string what;
  // A function rather than a finished Body, so that a large body exists only while its own case
  // runs.
  std::function<Body()> body;
  int status;
  // Left empty, this and `contains` match every answer, since each string begins with and holds
  // the empty string.
  std::string begins = {};         // the answer's text begins so
  std::string contains = {};       // ... and holds this
  std::string secret = {};         // never in the answer
  std::uint64_t max_peak_kib = 0;  // when set: the most the server's peak memory may grow
};

const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      {"1 MiB of opening brackets, no credential",
       [] { return Body{.target = "/api/admin/session", .text = std::string(1 << 20, '[')}; }, 400,
       SYNTAX_REJECTION + "parse error at line 1, column 65: ", "deeper than 64"},
      {"65 levels, well-formed",
       [] { return Body{.target = "/api/admin/session", .text = nested(65)}; }, 400,
       SYNTAX_REJECTION, "column 65"},
      {"65 levels inside a member the model skips",
       [] {
         // The object is a level itself, so 64 arrays inside it make 65. The prefix is 22
         // characters long, which puts the bracket that goes too deep at column 22 + 64 = 86.
         return Body{.target = "/api/invitations",
                     .text = SKIPPED_MEMBER + nested(64) + "}",
                     .as_device = true};
       },
       400, SYNTAX_REJECTION, "column " + std::to_string(SKIPPED_MEMBER.size() + 64)},
      {"64 levels inside a member the model skips",
       [] {
         // One array fewer: the object and 63 arrays make exactly 64 levels, the deepest that is
         // still accepted.
         return Body{.target = "/api/invitations",
                     .text = SKIPPED_MEMBER + nested(63) + "}",
                     .as_device = true};
       },
       201},
      {"login with a line break inside the password",
       [] {
         // The \n is a real line break in the body, which JSON forbids unescaped inside a string.
         // The parser has read the password by the time it fails, so its error could easily quote
         // it.
         return Body{.target = "/api/admin/session",
                     .text = "{\"username\":\"admin\",\"password\":\"MySecretPw\n\"}"};
       },
       400, SYNTAX_REJECTION, "", "MySecretPw"},
      {"login whose password string never ends",
       [] {
         // The body ends inside the string, with neither a closing quote nor a brace.
         return Body{.target = "/api/admin/session",
                     .text = R"({"username":"admin","password":"MySecretPw)"};
       },
       400, SYNTAX_REJECTION, "", "MySecretPw"},
      {"setup with a setup code of broken UTF-8",
       [] {
         // The byte 0xFF occurs nowhere in valid UTF-8, so the parser fails just after the code's
         // readable part.
         return Body{.target = "/api/setup",
                     .text =
                         "{\"username\":\"admin\",\"password\":\"long-enough-pw\","
                         "\"setupCode\":\"Setup-Code-4711\xFF\"}"};
       },
       400, SYNTAX_REJECTION, "", "Setup-Code-4711"},
      {"setup code sent as a number",
       [] {
         // Well-formed JSON, hence 422 and not 400: the refusal comes from reading the member as a
         // string, and it must name the expected type without the number it found.
         return Body{.target = "/api/setup",
                     .text = R"({"username":"admin","password":"long-enough-pw",)"
                             R"("setupCode":47114711})"};
       },
       422, SHAPE_REJECTION, "expected a string", "47114711"},
      {"password change with a control character in the new password",
       [] {
         return Body{.method = "PUT",
                     .target = "/api/admin/password",
                     .text =
                         "{\"currentPassword\":\"Old-Secret-Pw\","
                         "\"newPassword\":\"New-Secret-Pw\x01\"}",
                     .as_admin = true};
       },
       400, SYNTAX_REJECTION, "", "New-Secret-Pw"},
      {"upload of 8000 text parts of 4 KB under made-up names",
       [] {
         // 8000 values of 4096 bytes are 32,768,000 bytes, about 31 MiB, while the case allows the
         // server's peak to grow by less than 16 MiB. A server that kept all the parts in memory
         // would go over.
         MultipartForm form;
         const std::string value(4096, 'v');
         for (int i = 0; i < 8000; ++i) form.text("made-up-" + std::to_string(i), value);
         form.file("files", "a.pdf", testing::make_pdf());
         // The content type has to come from the same form as the text, because it names the
         // boundary that separates the parts.
         return Body{.target = "/api/upload",
                     .content_type = form.content_type(),
                     .text = form.body(),
                     .as_device = true};
       },
       202, "", "", "", 16 * 1024},
  };
  return table;
}

TEST(HostileBodies, EachIsAnsweredInItsOwnWordsAndCostsLittle) {
  // One server takes all cases in turn, so each also shows that it survived the bodies before it.
  ServerFixture server({.with_cups = true});
  for (const Case& c : cases()) {
    const Body body = c.body();
    testing::Headers headers{{"content-type", body.content_type}};
    if (body.as_admin) headers.push_back(ServerFixture::admin_cookie(server.admin()));
    if (body.as_device) headers.push_back(ServerFixture::bearer(server.device()));
    // VmRSS is what the server holds now, VmHWM the most it has held. The peak is reset before
    // each request, else an earlier case's peak would count against this one.
    const std::uint64_t before_kib = testing::process_status_value(server.pid(), "VmRSS");
    ASSERT_TRUE(testing::reset_peak_memory(server.pid()));

    const HttpAnswer answer = server.request(body.method, body.target, headers, body.text);

    EXPECT_EQ(answer.status, c.status) << c.what << ": " << answer.body;
    EXPECT_TRUE(answer.body.starts_with(c.begins)) << c.what << ": " << answer.body;
    EXPECT_NE(answer.body.find(c.contains), std::string::npos) << c.what << ": " << answer.body;
    // The JSON library's syntax errors quote the input after "last read", so these words in an
    // answer would mean that its raw message got through.
    EXPECT_EQ(answer.body.find("last read"), std::string::npos) << c.what << ": " << answer.body;
    // The guard is needed: an empty secret is found at position 0 of any answer and would fail the
    // check.
    if (!c.secret.empty()) {
      EXPECT_EQ(answer.body.find(c.secret), std::string::npos) << c.what << ": " << answer.body;
    }
    if (c.max_peak_kib > 0) {
      const std::uint64_t peak_kib = testing::process_status_value(server.pid(), "VmHWM");
      EXPECT_LT(peak_kib, before_kib + c.max_peak_kib)
          << c.what << ": resident " << before_kib << " kB before, peak " << peak_kib << " kB";
    }
  }
}

// While 16 clients send 1 MiB of opening brackets each, once and again, the
// server answers another client's health check: reading such a body costs
// nothing of the threads that serve the connections.
TEST(HostileBodies, DeepBodiesDoNotHoldTheServerFromOthers) {
  ServerFixture server({.with_cups = false});
  // Built once and only read by the senders, which hold it by reference, as they do the server and
  // the counters. They must therefore be joined before the test returns.
  const std::string request = testing::request_text(
      "POST", "/api/admin/session", {{"content-type", JSON_TYPE}}, std::string(1 << 20, '['));
  std::atomic<bool> stop = false;
  std::atomic<int> refused = 0;
  std::vector<std::thread> senders;
  for (int i = 0; i < 16; ++i) {
    senders.emplace_back([&] {
      while (!stop) {
        // An exception that left the thread's function would end the whole test program. A failed
        // attempt is just not counted, and the loop tries again on a new connection.
        try {
          HttpConnection connection(server.port(), 60s);
          if (connection.exchange(request).status == 400) ++refused;
        } catch (const std::exception&) {
        }
      }
    });
  }
  // Gives the senders time to have bodies under way before the first health check.
  std::this_thread::sleep_for(500ms);
  for (int i = 0; i < 10; ++i) {
    HttpConnection health(server.port(), 5s);
    HttpAnswer answer;
    // A server whose threads were all held by deep bodies would not answer within the 5 s, and the
    // exchange would throw. EXPECT rather than ASSERT, because returning here would destroy
    // threads not yet joined, which terminates the program.
    EXPECT_NO_THROW(answer = health.exchange(testing::request_text("GET", "/healthz", {})))
        << "health check " << i << " while deep bodies are read";
    EXPECT_EQ(answer.status, 200);
  }
  // A sender looks at the flag only between requests, so the join waits for the exchange it is in.
  stop = true;
  for (auto& sender : senders) sender.join();
  // Shows that the load was real: without it the test would also pass if no deep body had ever
  // been answered. It is a total over all senders, not one for each.
  EXPECT_GE(refused, 16);
}

}  // namespace
}  // namespace orvane::hostile_test
