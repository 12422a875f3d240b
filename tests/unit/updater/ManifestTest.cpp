/*
 * Pins down how a release manifest is read from JSON text and how it is then weighed against an
 * installed version. The helpers glue manifest bodies together from raw JSON fragments, so that a
 * case can spoil one value while the rest stays acceptable, and classify reduces each decode to
 * one of three outcomes. The release feed tests skip the JSON and build manifests in memory for
 * the version comparison, the choice of artifact and the label. The error test fixes the exact
 * sentences shown to the user. The tests share no mutable state and can run in any order.
 */
#include <gtest/gtest.h>

#include "OrvaneVivoCore/ReleaseFeedClient.hpp"
#include "OrvaneVivoCore/ReleaseUpdate.hpp"

namespace orvane::vivo_core {
namespace {

// "text" with its quotes. (Built by appending: gcc 12 at -O3 misreads "literal" + std::string
// as an overlapping copy.)
std::string inQuotes(std::string_view text) {
  std::string out = "\"";
  out += text;
  out += '"';
  return out;
}

// The length matters here: 64 hex digits. The cases below cut it to 63 with substr(1), or put a
// "g" before that same remainder to get 64 characters of which one is no hex digit.
const std::string ABC_DIGEST = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// The name gets its quotes here, while size, sha and url go in as raw JSON and must bring their
// own. That is how a case turns the size into text: it passes "\"3\"" instead of "3". Nothing is
// escaped, so a quote or backslash in a name would break the body.
std::string artifactJson(const std::string& name = "Orvane-Vivo-1.4.0-macOS-arm64.dmg",
                         const std::string& size = "3",
                         const std::string& sha = inQuotes(ABC_DIGEST),
                         const std::string& url = "\"https://example.test/a.dmg\"") {
  return R"({"name":")" + name + R"(","size":)" + size + R"(,"sha256":)" + sha + R"(,"url":)" +
         url + "}";
}

// Text in extra lands after the artifacts array and has to start with its own comma, as in
// ,"buildNumber":27. An empty artifacts argument means the default artifact, not an empty list,
// which is why the "no artifacts" case spells out its whole body. The version, date and schema are
// raw JSON, quotes included.
std::string manifestJson(const std::string& extra = "", const std::string& artifacts = "",
                         const std::string& version = "\"1.4.0\"",
                         const std::string& released = "\"2026-12-15T19:30:05Z\"",
                         const std::string& schema = "1") {
  return R"({"schemaVersion":)" + schema + R"(,"component":"macos","version":)" + version +
         R"(,"releasedAt":)" + released + R"(,"artifacts":[)" +
         (artifacts.empty() ? artifactJson() : artifacts) + "]" + extra + "}";
}

// The two failures belong to two stages: readError is text that cannot be turned into the
// manifest's fields, invalidManifest is a manifest whose fields were read but break a rule. A size
// of "3" in quotes is the first, a size of 0 the second.
enum class Outcome { accepted, readError, invalidManifest };

// The read failure is asked for first; whatever remains must be a release error of the kind
// invalidManifest. Another kind still returns invalidManifest, but the expectation fails the test
// on the way, so it cannot pass unnoticed.
Outcome classify(const std::string& body) {
  auto decoded = ReleaseManifest::decode(body);
  if (decoded) return Outcome::accepted;
  if (decoded.error().readError()) return Outcome::readError;
  const auto* e = decoded.error().releaseError();
  EXPECT_TRUE(e && e->kind() == ReleaseUpdateError::Kind::invalidManifest);
  // Rule failures are held to one fixed sentence. A read failure has already returned above, so
  // its wording is left open.
  EXPECT_EQ(decoded.error().description(), "发布清单格式无效");
  return Outcome::invalidManifest;
}

TEST(VivoReleaseManifest, DecodesStrictlyThenChecks) {
  // A good artifact comes first in both bodies, so the refusal can come from the second alone: the
  // address rule has to cover the list beyond its first entry.
  const std::string second_http =
      artifactJson() + "," +
      artifactJson("b", "3", inQuotes(ABC_DIGEST), "\"http://example.test/b\"");
  const std::string second_upper =
      artifactJson() + "," +
      artifactJson("b", "3", inQuotes(ABC_DIGEST), "\"HTTPS://example.test/b\"");
  struct Case {
    const char* what;
    std::string body;
    Outcome outcome;
  };
  const Case cases[] = {
      {"plain", manifestJson(), Outcome::accepted},
      {"extra keys", manifestJson(R"(,"notes":{"a":1})"), Outcome::accepted},
      {"null build", manifestJson(R"(,"buildNumber":null)"), Outcome::accepted},
      {"upper-case digest",
       manifestJson("", artifactJson("a", "3", inQuotes(std::string(64, 'A')))), Outcome::accepted},
      {"offset date", manifestJson("", "", "\"1.4.0\"", "\"2026-12-16T03:30:05+08:00\""),
       Outcome::accepted},
      {"string build", manifestJson(R"(,"buildNumber":"27")"), Outcome::readError},
      {"fraction build", manifestJson(R"(,"buildNumber":27.5)"), Outcome::readError},
      {"milliseconds", manifestJson("", "", "\"1.4.0\"", "\"2026-12-15T19:30:05.123Z\""),
       Outcome::readError},
      {"no zone", manifestJson("", "", "\"1.4.0\"", "\"2026-12-15T19:30:05\""), Outcome::readError},
      {"bad day", manifestJson("", "", "\"1.4.0\"", "\"2026-02-30T19:30:05Z\""),
       Outcome::readError},
      {"offset leading before year 0",
       manifestJson("", "", "\"1.4.0\"", "\"0000-01-01T00:30:00+01:00\""), Outcome::readError},
      {"offset leading past year 9999",
       manifestJson("", "", "\"1.4.0\"", "\"9999-12-31T23:30:00-01:00\""), Outcome::readError},
      {"offset landing on the first second of year 0",
       manifestJson("", "", "\"1.4.0\"", "\"0000-01-01T01:00:00+01:00\""), Outcome::accepted},
      {"missing sha", manifestJson("", R"({"name":"a","size":3,"url":"https://e/a"})"),
       Outcome::readError},
      {"size as text", manifestJson("", artifactJson("a", "\"3\"")), Outcome::readError},
      {"url with blank",
       manifestJson("", artifactJson("a", "3", inQuotes(ABC_DIGEST), "\"https://e/a b\"")),
       Outcome::readError},
      {"null component",
       R"({"schemaVersion":1,"component":null,"version":"1.4.0","releasedAt":"2026-12-15T19:30:05Z","artifacts":[)" +
           artifactJson() + "]}",
       Outcome::readError},
      {"duplicate member", manifestJson(R"(,"version":"1.5.0")"), Outcome::readError},
      {"duplicate member in an unknown object", manifestJson(R"(,"notes":{"a":1,"b":2,"a":1})"),
       Outcome::readError},
      {"duplicate member as an escape", manifestJson(R"(,"n":1,"\u006e":1)"), Outcome::readError},
      {"same member in sibling and nested objects",
       manifestJson(R"(,"notes":[{"a":{"a":1}},{"a":2}])"), Outcome::accepted},
      {"duplicate artifact member",
       manifestJson("", R"({"name":"a","name":"b","size":3,"sha256":")" + ABC_DIGEST +
                            R"(","url":"https://e/a"})"),
       Outcome::readError},
      {"array", std::string("[") + manifestJson() + "]", Outcome::readError},
      {"trailing text", manifestJson() + " x", Outcome::readError},
      {"schema 2", manifestJson("", "", "\"1.4.0\"", "\"2026-12-15T19:30:05Z\"", "2"),
       Outcome::invalidManifest},
      {"schema 1.0", manifestJson("", "", "\"1.4.0\"", "\"2026-12-15T19:30:05Z\"", "1.0"),
       Outcome::readError},
      {"no artifacts",
       R"({"schemaVersion":1,"component":"c","version":"1.4.0","releasedAt":"2026-12-15T19:30:05Z","artifacts":[]})",
       Outcome::invalidManifest},
      {"second artifact on http", manifestJson("", second_http), Outcome::invalidManifest},
      {"second artifact with upper-case scheme", manifestJson("", second_upper),
       Outcome::invalidManifest},
      {"no scheme", manifestJson("", artifactJson("a", "3", inQuotes(ABC_DIGEST), "\"/a.dmg\"")),
       Outcome::invalidManifest},
      {"size 0", manifestJson("", artifactJson("a", "0")), Outcome::invalidManifest},
      {"empty name", manifestJson("", artifactJson("")), Outcome::invalidManifest},
      {"63 digits", manifestJson("", artifactJson("a", "3", inQuotes(ABC_DIGEST.substr(1)))),
       Outcome::invalidManifest},
      {"g in digest",
       manifestJson("", artifactJson("a", "3", inQuotes(std::string("g") + ABC_DIGEST.substr(1)))),
       Outcome::invalidManifest},
      {"leading zero version", manifestJson("", "", "\"01.2.3\""), Outcome::invalidManifest},
  };
  for (const auto& c : cases) EXPECT_EQ(classify(c.body), c.outcome) << c.what;
}

TEST(VivoReleaseManifest, RefusesABodyLargerThanTheLimit) {
  // JSON allows blanks after the value, so the padding changes the length and nothing else; the
  // one extra blank is then refused for size alone. The plain body must be shorter than the limit,
  // because the subtraction is unsigned and would wrap to a huge count.
  const std::string body = manifestJson();
  const std::string atLimit = body + std::string(MANIFEST_BODY_LIMIT - body.size(), ' ');
  EXPECT_EQ(classify(atLimit), Outcome::accepted);
  EXPECT_EQ(classify(atLimit + " "), Outcome::readError);
}

TEST(VivoReleaseManifest, ReadsEveryField) {
  auto decoded = ReleaseManifest::decode(
      manifestJson(R"(,"buildNumber":27)", "", "\"1.4.0\"", "\"2026-12-16T03:30:05+08:00\""));
  ASSERT_TRUE(decoded);
  const ReleaseManifest& m = decoded.value();
  EXPECT_EQ(m.component, "macos");
  EXPECT_EQ(m.buildNumber, 27);
  // The date was given as 03:30:05 on the 16th at +08:00. Eight hours back is 19:30:05 on the
  // 15th, and toJson writes it in UTC with a "Z".
  EXPECT_EQ(m.toJson()["releasedAt"], "2026-12-15T19:30:05Z");
  EXPECT_EQ(m.artifacts.at(0).url, "https://example.test/a.dmg");
  // What toJson writes has to pass the same strict decoder and compare equal, so a field added to
  // one side but not to the other shows up here.
  auto again = ReleaseManifest::decode(m.toJson().dump());
  ASSERT_TRUE(again);
  EXPECT_EQ(again.value(), m);
}

// Builds the manifest directly, without decode's checks; the component, for one, keeps its
// default. Each name becomes one artifact in the given order, which the choice by architecture
// depends on.
ReleaseManifest manifest(const std::string& version, std::optional<std::int64_t> build,
                         std::vector<std::string> names = {"a"}) {
  ReleaseManifest m;
  m.schemaVersion = 1;
  m.version = version;
  m.buildNumber = build;
  for (auto& n : names) m.artifacts.push_back({n, 3, ABC_DIGEST, "https://e/" + n});
  return m;
}

TEST(ReleaseFeedClient, IsNewerByVersionThenBuild) {
  struct Case {
    const char* offered;
    std::optional<std::int64_t> offeredBuild;
    const char* current;
    std::optional<std::int64_t> currentBuild;
    bool newer;
  };
  // The version decides before the build: 1.3.9 with build 99 does not beat 1.4.0 with build 1.
  // Builds count between equal versions, and then both sides need one, so 27 against none is not
  // newer, nor is none against 26. Numbers are compared, not text, which would put "10.0.0" before
  // "9.9.9".
  const Case cases[] = {
      {"1.4.0", {}, "1.3.9", {}, true},   {"1.3.9", 99, "1.4.0", 1, false},
      {"1.4.0", 27, "1.4.0", 26, true},   {"1.4.0", 27, "1.4.0", 27, false},
      {"1.4.0", 27, "1.4.0", {}, false},  {"1.4.0", {}, "1.4.0", 26, false},
      {"1.4.0", {}, "v1.4.0", {}, false}, {"10.0.0", {}, "9.9.9", {}, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(
        ReleaseFeedClient::isNewer(manifest(c.offered, c.offeredBuild), c.current, c.currentBuild),
        c.newer)
        << c.offered << " vs " << c.current;
  }
}

TEST(ReleaseFeedClient, ChoosesTheFirstDiskImageForTheArchitecture) {
  // The second and third names both fit arm64, so the order of the list decides. The second is in
  // capitals to show that case is ignored in the match.
  const auto m = manifest(
      "1.4.0", {},
      {"Orvane-x86_64.dmg", "Orvane-Vivo-1.4.0-MACOS-ARM64.DMG", "second-macOS-arm64.dmg"});
  EXPECT_EQ(ReleaseFeedClient::macOSArtifact(m, "arm64")->name,
            "Orvane-Vivo-1.4.0-MACOS-ARM64.DMG");
  // "Orvane-x86_64.dmg" has the architecture and the ending but no "macOS", and that is not enough
  // to be chosen.
  EXPECT_FALSE(ReleaseFeedClient::macOSArtifact(m, "x86_64"));
  // The extra parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ((AvailableRelease{manifest("1.4.0", {}), std::nullopt}.versionLabel()), "1.4.0");
  EXPECT_EQ((AvailableRelease{manifest("1.4.0", 27), std::nullopt}.versionLabel()), "1.4.0 (27)");
  EXPECT_TRUE(ReleaseFeedClient::macOSManifestURL().ends_with(
      "/orvane/releases/macos/latest/manifest.json"));
  EXPECT_TRUE(ReleaseFeedClient::vivoServerManifestURL().starts_with("https://"));
}

TEST(ReleaseUpdateError, Descriptions) {
  // The sentences are compared whole, since users see them. The wrong component and the failed
  // download carry their argument into the text, here "x" and 404.
  const std::pair<ReleaseUpdateError, std::string> cases[] = {
      {ReleaseUpdateError::wrongComponent("x"), "发布清单组件不匹配：x"},
      {ReleaseUpdateError::downloadFailed(404), "下载安装包失败（404）"},
      {ReleaseUpdateError::invalidManifest(), "发布清单格式无效"},
      {ReleaseUpdateError::noMatchingArtifact(), "没有适合这台 Mac 的安装包"},
      {ReleaseUpdateError::sizeMismatch(), "安装包大小校验失败，请重新下载"},
      {ReleaseUpdateError::checksumMismatch(), "安装包安全校验失败，请重新下载"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.errorDescription(), text);
}

}  // namespace
}  // namespace orvane::vivo_core
