/*
 * Checks two values derived from a token: a digest written as 64 lower-case hex digits, and a
 * short hint taken from the token's end.
 */
#include <gtest/gtest.h>

#include "database/tokens.hpp"

namespace orvane::database {
namespace {

TEST(HashTokenTest, KnownDigestsInLowerCaseHex) {
  EXPECT_EQ(hash_token(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hash_token("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hash_token("令牌"), hash_token("令牌"));
  EXPECT_NE(hash_token("a"), hash_token("A"));
}

TEST(MakeTokenHintTest, LastSixCharacters) {
  const std::string token = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFG";  // 43 characters
  EXPECT_EQ(make_token_hint(token), "BCDEFG");
  EXPECT_EQ(make_token_hint("abcd"), "abcd");
  EXPECT_EQ(make_token_hint(""), "");
  const std::string chinese = "令牌一二三四五六";
  // The hint counts characters, not bytes: six characters of three UTF-8 bytes each give 18 bytes.
  // A cut at six bytes would leave only two characters.
  EXPECT_EQ(make_token_hint(chinese), "一二三四五六");
  EXPECT_EQ(make_token_hint(chinese).size(), 18u);
}

}  // namespace
}  // namespace orvane::database
