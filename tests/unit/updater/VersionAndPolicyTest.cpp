/*
 * Fixes which texts count as a version, how versions are ordered, and at which paths the manager
 * may be updated. Parsing yields either three numbers or nothing, and the comparisons work on
 * those numbers. The path rule is a question of text, answered from the target and the home folder
 * passed in.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "OrvaneVivoCore/ManagerUpdatePolicy.hpp"
#include "OrvaneVivoCore/ReleaseUpdate.hpp"
#include "fixtures/updater/TestKit.hpp"

namespace orvane::vivo_core {
namespace {

TEST(SemanticVersion, AcceptsOnlyThreePlainDecimalNumbers) {
  struct Case {
    const char* text;
    std::optional<SemanticVersion> expected;
  };
  // Each number must fit a signed 64-bit integer: 9223372036854775807 is taken, and one more is
  // refused instead of wrapping. Signs are refused even where the value would be zero, as in
  // "1.-0.3", and so are leading zeros, blanks and suffixes.
  const Case cases[] = {
      {"1.2.3", SemanticVersion{1, 2, 3}},
      {"0.0.0", SemanticVersion{0, 0, 0}},
      {"10.20.30", SemanticVersion{10, 20, 30}},
      {"9223372036854775807.0.0", SemanticVersion{INT64_MAX, 0, 0}},
      {"9223372036854775808.0.0", std::nullopt},
      {"1.2", std::nullopt},
      {"1.2.3.4", std::nullopt},
      {"1..3", std::nullopt},
      {".1.2", std::nullopt},
      {"1.2.", std::nullopt},
      {"", std::nullopt},
      {"01.2.3", std::nullopt},
      {"1.02.3", std::nullopt},
      {"+1.2.3", std::nullopt},
      {"1.-2.3", std::nullopt},
      {"1.-0.3", std::nullopt},
      {"v1.2.3", std::nullopt},
      {" 1.2.3", std::nullopt},
      {"1.2.3 ", std::nullopt},
      {"1.2.3-beta", std::nullopt},
      {"\xEF\xBC\x91.2.3", std::nullopt},  // full-width digit one
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SemanticVersion::parse(c.text), c.expected) << c.text;
  }
}

TEST(SemanticVersion, OrdersByNumbersNotText) {
  // Dereferences the result unchecked, so it must be given valid versions.
  const auto v = [](const char* t) { return *SemanticVersion::parse(t); };
  // As text "1.10.0" would sort before "1.2.3"; as numbers 10 is more than 2.
  EXPECT_LT(v("1.2.3"), v("1.10.0"));
  EXPECT_LT(v("1.10.0"), v("2.0.0"));
  EXPECT_LT(v("9.9.9"), v("10.0.0"));
  EXPECT_FALSE(v("1.2.3") < v("1.2.3"));
  EXPECT_FALSE(v("1.2.3") > v("1.2.3"));
  EXPECT_EQ(v("1.2.3"), v("1.2.3"));
}

TEST(ManagerUpdatePolicy, SupportsOnlyTheTwoApplicationsFolders) {
  namespace policy = ManagerUpdatePolicy;
  const std::string home = "/home/u";
  struct Case {
    std::string target;
    bool supported;
  };
  // The path is standardized before it is compared, so "/Applications/x/../Orvane Vivo.app"
  // passes. After that the match is exact: letter case counts, and the app must lie directly in
  // one of the two folders.
  const Case cases[] = {
      {"/Applications/Orvane Vivo.app", true},
      {"/Applications/Orvane Vivo.app/", true},
      {"/Applications/x/../Orvane Vivo.app", true},
      {"/home/u/Applications/Orvane Vivo.app", true},
      {"/home/u/./Applications//Orvane Vivo.app", true},
      {"/applications/Orvane Vivo.app", false},
      {"/Applications/Orvane Vivo.app/Contents", false},
      {"/Applications/Sub/Orvane Vivo.app", false},
      {"/Applications/Other.app", false},
      {"/home/u/Orvane Vivo.app", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(policy::isSupportedTarget(c.target, home), c.supported) << c.target;
  }
  EXPECT_EQ(policy::teamIdentifier.size(), 10u);
}

TEST(ManagerUpdatePolicy, DoesNotFollowSymbolicLinks) {
  updater_test::TempFolder temp;
  // The link has the right name and points at a supported path, but its own place is in the
  // temporary folder, and that place decides. The link's target need not exist.
  const std::string link = temp / "Orvane Vivo.app";
  std::filesystem::create_directory_symlink("/Applications/Orvane Vivo.app", link);
  EXPECT_FALSE(ManagerUpdatePolicy::isSupportedTarget(link, "/home/u"));
}

}  // namespace
}  // namespace orvane::vivo_core
