/*
 * Feeds JSON texts to read_release_manifest and checks either the fields it returns or the exact
 * message of the error. The helpers nest: artifact() builds one list entry, with_artifacts() puts
 * entries into an array, and manifest() wraps that in a valid header, so a test changes one detail
 * and leaves the rest valid. Texts with a faulty header are spelled out by hand, since manifest()
 * fixes the header. The accepting tests mark the tolerated variations, the refusing ones tie each
 * fault to its message.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "updates/release_manifest.hpp"

namespace orvane::updates {
namespace {

// Sixty-four hex digits is the accepted length: the refusal cases use 63 digits, or 63 and a "g",
// to break this rule.
const std::string kSha = std::string(64, 'a');
const std::string kPackage = "orvane-edge-server-darwin-x86_64.tar.gz";

// The name and hash are quoted by the template, but size and url go in as raw JSON. That lets a
// case pass 1e3 or null, and it means a url given as a string must bring its own quotes. An empty
// sha stands for kSha, so this helper cannot produce an entry with an empty hash.
std::string artifact(std::string_view name = "orvane-edge-server-darwin-x86_64.tar.gz",
                     std::string_view size = "1024", std::string_view sha = "",
                     std::string_view url = "\"https://example.test/p.tar.gz\"") {
  return fmt::format(R"({{"name":"{}","size":{},"sha256":"{}","url":{}}})", name, size,
                     sha.empty() ? kSha : std::string(sha), url);
}

// Pastes the members unescaped after a comma, so they must be at least one complete JSON member
// with no comma at either end. No artifacts member is added here; the caller supplies it.
std::string manifest(std::string_view members) {
  return fmt::format(R"({{"schemaVersion":1,"component":"vivo-server","version":"0.1.11",)"
                     R"("releasedAt":"2025-01-02T03:04:05Z",{}}})",
                     members);
}

// The list is raw text between the brackets: several entries need their own commas, as in
// artifact() + "," + artifact().
std::string with_artifacts(const std::string& list) {
  return manifest(R"("artifacts":[)" + list + "]");
}

TEST(ReleaseManifest, ReadsAValidManifest) {
  // Blank lines and a carriage return around the object are accepted, unlike the "{}" or "
  // trailing" after it in the refusal cases.
  const auto read = read_release_manifest("\n\n" + with_artifacts(artifact()) + "\n  \r\n");
  ASSERT_TRUE(read.ok()) << read.error().report();
  EXPECT_EQ(read->schema_version, 1u);
  EXPECT_EQ(read->component, "vivo-server");
  EXPECT_EQ(read->version, "0.1.11");
  EXPECT_EQ(format_api_time(read->released_at), "2025-01-02T03:04:05Z");
  ASSERT_EQ(read->artifacts.size(), 1u);
  EXPECT_EQ(read->artifacts[0],
            (ReleaseArtifact{kPackage, 1024, kSha, "https://example.test/p.tar.gz"}));
}

TEST(ReleaseManifest, AcceptsWhatReadersOfOtherKindsMayAdd) {
  // In turn: unknown members of whatever JSON type are skipped, hash digits may be upper case, and
  // an entry with another file name may stand before the expected one.
  const std::string cases[] = {
      manifest(R"("buildNumber":"any type","extra":{"a":[1,2]},"artifacts":[)" + artifact() + "]"),
      with_artifacts(artifact(kPackage, "1", std::string(64, 'F'))),
      with_artifacts(artifact("other.tar.gz") + "," + artifact()),
  };
  for (const auto& text : cases) EXPECT_TRUE(read_release_manifest(text).ok()) << text;

  // 03:04:05.5 at +08:00 is eight hours earlier in UTC, which falls on the previous day at
  // 19:04:05.5. The fraction is printed with three digits, while a whole second, as in the first
  // test, is printed with none.
  const auto offset =
      read_release_manifest(R"({"schemaVersion":1,"component":"vivo-server","version":"0.1.11",)"
                            R"("releasedAt":"2025-01-02T03:04:05.5+08:00","artifacts":[)" +
                            artifact() + "]}");
  ASSERT_TRUE(offset.ok());
  EXPECT_EQ(format_api_time(offset->released_at), "2025-01-01T19:04:05.500Z");
}

TEST(ReleaseManifest, RefusesBrokenManifestsWithTheFirstBrokenRule) {
  const std::string valid_artifacts = R"("artifacts":[)" + artifact() + "]";
  // Starts with a comma and closes the object, so a case using it writes just the opening brace
  // and the first three members.
  const std::string base_tail = R"(,"releasedAt":"2025-01-02T03:04:05Z",)" + valid_artifacts + "}";
  struct Case {
    std::string text;
    std::string_view error;
  };
  // Text that is not JSON, a repeated or absent member, and a wrong type or number form all give
  // the format message. Values of the right type are judged after that: schema version 2 is a
  // mismatch, whereas 4294967296, one more than 32 unsigned bits hold, is already a format error,
  // as are 1.0 and 1e3.
  const Case cases[] = {
      // Not a manifest at all.
      {"", MANIFEST_FORMAT_INVALID},
      {"<html>502</html>", MANIFEST_FORMAT_INVALID},
      {"[]", MANIFEST_FORMAT_INVALID},
      {with_artifacts(artifact()) + "{}", MANIFEST_FORMAT_INVALID},
      {with_artifacts(artifact()) + " trailing", MANIFEST_FORMAT_INVALID},
      {R"({"schemaVersion":1,"schemaVersion":1,"component":"vivo-server","version":"0.1.11")" +
           base_tail,
       MANIFEST_FORMAT_INVALID},
      {with_artifacts(R"({"name":"a","name":"b","size":1,"sha256":")" + kSha +
                      R"(","url":"https://x"})"),
       MANIFEST_FORMAT_INVALID},
      {R"({"schemaVersion":-1,"component":"vivo-server","version":"0.1.11")" + base_tail,
       MANIFEST_FORMAT_INVALID},
      {R"({"schemaVersion":1.5,"component":"vivo-server","version":"0.1.11")" + base_tail,
       MANIFEST_FORMAT_INVALID},
      {R"({"schemaVersion":1.0,"component":"vivo-server","version":"0.1.11")" + base_tail,
       MANIFEST_FORMAT_INVALID},
      {R"({"schemaVersion":4294967296,"component":"vivo-server","version":"0.1.11")" + base_tail,
       MANIFEST_FORMAT_INVALID},
      {R"({"schemaVersion":"1","component":"vivo-server","version":"0.1.11")" + base_tail,
       MANIFEST_FORMAT_INVALID},
      {R"({"schemaVersion":1,"component":null,"version":"0.1.11")" + base_tail,
       MANIFEST_FORMAT_INVALID},
      {R"({"schemaVersion":1,"component":"vivo-server","version":11)" + base_tail,
       MANIFEST_FORMAT_INVALID},
      {R"({"schemaVersion":1,"component":"vivo-server","version":"0.1.11"})",
       MANIFEST_FORMAT_INVALID},
      {manifest(R"("artifacts":{})"), MANIFEST_FORMAT_INVALID},
      {with_artifacts(artifact(kPackage, "1e3")), MANIFEST_FORMAT_INVALID},
      {with_artifacts(artifact(kPackage, "-1")), MANIFEST_FORMAT_INVALID},
      {with_artifacts(artifact(kPackage, "1", "", "null")), MANIFEST_FORMAT_INVALID},
      {with_artifacts(R"({"name":"x","size":1,"sha256":")" + kSha + R"("})"),
       MANIFEST_FORMAT_INVALID},
      {R"({"schemaVersion":1,"component":"vivo-server","version":"0.1.11",)"
       R"("releasedAt":"2025-13-02T03:04:05Z",)" +
           valid_artifacts + "}",
       MANIFEST_FORMAT_INVALID},
      // Valid JSON, wrong release.
      {R"({"schemaVersion":2,"component":"vivo-server","version":"0.1.11")" + base_tail,
       MANIFEST_COMPONENT_MISMATCH},
      {R"({"schemaVersion":1,"component":"Vivo-server","version":"0.1.11")" + base_tail,
       MANIFEST_COMPONENT_MISMATCH},
      {R"({"schemaVersion":1,"component":"vivo-server","version":"0.1")" + base_tail,
       "版本号必须使用 X.Y.Z 格式"},
      {manifest(R"("artifacts":[])"), MANIFEST_WITHOUT_ARTIFACTS},
      // One bad artifact spoils the list, wherever it stands.
      {with_artifacts(artifact() + "," + artifact(kPackage, "1", std::string(63, 'a'))),
       MANIFEST_ARTIFACT_INVALID},
      {with_artifacts(artifact(kPackage, "1", std::string(63, 'a') + "g")),
       MANIFEST_ARTIFACT_INVALID},
      {with_artifacts(artifact(kPackage, "0")), MANIFEST_ARTIFACT_INVALID},
      {with_artifacts(artifact("")), MANIFEST_ARTIFACT_INVALID},
      {with_artifacts(artifact(kPackage, "1", "", "\"http://example.test/p.tar.gz\"") + "," +
                      artifact()),
       MANIFEST_ARTIFACT_INVALID},
      {with_artifacts(artifact(kPackage, "1", "", "\"HTTPS://example.test/p.tar.gz\"")),
       MANIFEST_ARTIFACT_INVALID},
  };
  for (const auto& c : cases) {
    const auto read = read_release_manifest(c.text);
    // Stops the test at a text that was wrongly accepted, because the next line reads an error
    // that such a result does not have.
    ASSERT_FALSE(read.ok()) << c.text;
    EXPECT_EQ(read.error().message(), c.error) << c.text;
  }
}

TEST(ReleaseManifest, RefusesAnOversizedTextUnread) {
  // Trailing blanks are allowed, so this text would be valid but for its length. Adding
  // MANIFEST_SIZE_LIMIT spaces to a text that is not empty puts it over the limit whatever the
  // limit's value.
  std::string padded = with_artifacts(artifact());
  padded.append(MANIFEST_SIZE_LIMIT, ' ');
  const auto read = read_release_manifest(padded);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().message(), MANIFEST_FORMAT_INVALID);
}

}  // namespace
}  // namespace orvane::updates
