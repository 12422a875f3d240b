// Random tokens, the cookie texts and the setup-code gate.
#include <sodium.h>

#include <regex>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "auth/cookies.hpp"
#include "auth/random_token.hpp"
#include "auth/setup_code.hpp"
#include "common/log.hpp"
#include "common/time.hpp"

namespace orvane::auth {
namespace {

TEST(RandomToken, LengthsAlphabetAndFreshness) {
  const std::regex alphabet("^[A-Za-z0-9_-]*$");
  const std::pair<std::size_t, std::size_t> sizes[] = {{1, 2},   {2, 3},   {3, 4},
                                                       {24, 32}, {32, 43}, {300, 400}};
  for (auto [bytes, chars] : sizes) {
    const auto token = random_token(bytes);
    EXPECT_EQ(token.size(), chars) << bytes;
    EXPECT_TRUE(std::regex_match(token, alphabet)) << token;
    // Strict URL-safe base64 reads it back to as many bytes.
    std::vector<unsigned char> raw(bytes + 3);
    std::size_t length = 0;
    ASSERT_EQ(sodium_base642bin(raw.data(), raw.size(), token.data(), token.size(), nullptr,
                                &length, nullptr, sodium_base64_VARIANT_URLSAFE_NO_PADDING),
              0);
    EXPECT_EQ(length, bytes);
  }
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) seen.insert(random_token(SESSION_TOKEN_BYTES));
  EXPECT_EQ(seen.size(), 100u);
}

Timestamp fixed_now() { return Timestamp{1'700'000'000, 250'000'000}; }

TEST(Cookies, TextsOfEveryUse) {
  set_clock_for_tests(fixed_now);
  const std::string token(43, 'T');
  const auto expiry = admin_session_expiry();
  EXPECT_EQ(expiry, fixed_now() + std::chrono::seconds(2592000));

  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {admin_session_cookie(token, false, expiry),
       "orvane_admin=" + token + "; Path=/; HttpOnly; SameSite=Strict; Max-Age=2592000"},
      {admin_session_cookie(token, true, expiry - std::chrono::milliseconds(1)),
       "orvane_admin=" + token + "; Path=/; HttpOnly; SameSite=Strict; Max-Age=2591999; Secure"},
      {admin_session_cookie(token, false, fixed_now() - std::chrono::seconds(5)),
       "orvane_admin=" + token + "; Path=/; HttpOnly; SameSite=Strict; Max-Age=0"},
      {cleared_admin_cookie(false), "orvane_admin=; Path=/; HttpOnly; SameSite=Strict; Max-Age=0"},
      {cleared_admin_cookie(true),
       "orvane_admin=; Path=/; HttpOnly; SameSite=Strict; Max-Age=0; Secure"},
      {pair_cookie(token, false),
       "orvane_pair=" + token + "; Path=/; HttpOnly; SameSite=Lax; Max-Age=31536000"},
      {pair_cookie(token, true),
       "orvane_pair=" + token + "; Path=/; HttpOnly; SameSite=Lax; Max-Age=31536000; Secure"},
      {set_cookie_value("n", "v", false, -1, "None"),
       "n=v; Path=/; HttpOnly; SameSite=None; Max-Age=-1"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, c.expected);
  set_clock_for_tests(nullptr);
}

TEST(SetupCodeGate, ComparesExactly) {
  SetupCodeGate gate("Code-123456");
  EXPECT_TRUE(gate.admits("Code-123456"));
  EXPECT_TRUE(gate.admits("Code-123456"));  // right codes do not count against the bound
  for (const char* wrong : {"code-123456", "Code-123456 ", " Code-123456", "Code-12345", ""}) {
    EXPECT_FALSE(gate.admits(wrong)) << wrong;
  }
  EXPECT_FALSE(gate.admits(std::nullopt));
  EXPECT_TRUE(gate.admits("Code-123456"));
}

TEST(SetupCodeGate, TheEleventhWrongCodeIsRefusedEvenWhenRight) {
  std::vector<std::string> lines;
  log::set_capture(&lines);
  SetupCodeGate gate("314159");
  for (int i = 0; i < 9; ++i) EXPECT_FALSE(gate.admits("000000"));
  EXPECT_TRUE(gate.admits("314159"));
  EXPECT_FALSE(gate.admits("000000"));  // the tenth wrong code closes the gate
  EXPECT_FALSE(gate.admits("314159"));
  EXPECT_FALSE(gate.admits("000000"));
  EXPECT_FALSE(gate.admits("314159"));
  log::set_capture(nullptr);

  int warnings = 0;
  for (const auto& line : lines) {
    if (line.find("初始化验证码错误次数过多") != std::string::npos) ++warnings;
    EXPECT_EQ(line.find("314159"), std::string::npos) << line;
  }
  EXPECT_EQ(warnings, 1);
}

TEST(SetupCodeGate, ConcurrentGuessesNeverPassTheBound) {
  SetupCodeGate gate("271828");
  std::atomic<int> admitted{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20; ++i) {
        if (gate.admits("999999")) ++admitted;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(admitted.load(), 0);
  EXPECT_FALSE(gate.admits("271828"));
}

}  // namespace
}  // namespace orvane::auth
