/*
 * Runs the release feed client against a local Python server and checks manifests, downloads,
 * redirects, time-outs and concurrent requests. The fixture writes a small file tree and starts
 * the server on it; a test then picks the server's behaviour through the URL path, such as
 * /status/404, /redirect/, /stall/ or /gate/. Requests return futures, and most tests collect them
 * at once with get(). A result holds either a value or a failure, which the tests sort into
 * release, read and platform errors. What the client really sent is read back from the server's
 * request log.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <regex>

#include <nlohmann/json.hpp>

#include "OrvaneVivoCore/ReleaseFeedClient.hpp"
#include "OrvaneVivoCore/Sha256.hpp"
#include "fixtures/updater/TestKit.hpp"

namespace orvane::updater_test {
namespace {

using vivo_core::FeedFailure;
using vivo_core::ReleaseArtifact;
using vivo_core::ReleaseFeedClient;
using vivo_core::ReleaseUpdateError;
using Kind = ReleaseUpdateError::Kind;

// SHA-256 of the three bytes "abc", the content of files/abc.bin. It belongs together with the
// size 3 used in the artifacts.
const std::string ABC_DIGEST = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// Encodes each byte, letters included, so a full URL fits into one path segment without its
// slashes, colon or question mark being taken for the outer URL's. For example, "a/" becomes
// "%61%2F".
std::string percentEncode(const std::string& text) {
  std::string out;
  // Room for the percent sign, two hex digits and the terminating zero.
  char buffer[4];
  // As unsigned char, a byte such as 0xE4 prints as E4. A signed one would be widened to a
  // negative int and overrun the two digits.
  for (unsigned char c : text) {
    std::snprintf(buffer, sizeof buffer, "%%%02X", c);
    out += buffer;
  }
  return out;
}

// The release feed stand-in on 127.0.0.1, over http or (with a certificate) https.
class FeedServer {
 public:
  // The server's first output line is its port, which completes the base URL. The log lies beside
  // the root, not in it, and has a separate name for http and https, so two servers on one root do
  // not mix their requests.
  explicit FeedServer(const std::string& root, const std::string& cert = "",
                      const std::string& key = "")
      : log_(root + "/../requests-" + (cert.empty() ? "http" : "https") + ".log"),
        process_(arguments(root, log_, cert, key), /*readFirstLine=*/true),
        base_(std::string(cert.empty() ? "http" : "https") +
              "://127.0.0.1:" + process_.firstLine()) {
    // Without a port the URLs would be malformed and each test would fail with a misleading
    // transport error.
    if (process_.firstLine().empty()) throw std::runtime_error("the feed server did not start");
  }
  std::string url(const std::string& path) const { return base_ + path; }
  // Gives an address on this server that answers with a redirect to the given one, which may
  // belong to another server.
  std::string redirect(const std::string& to) const {
    return url("/redirect/" + percentEncode(to));
  }
  // The log holds one JSON object per line, newest last. At least one request must have been made
  // before this is called.
  nlohmann::json lastRequest() const { return nlohmann::json::parse(readLines(log_).back()); }

 private:
  // Static because it runs in the initialiser list, before process_ and base_ exist. Certificate
  // and key go in as a pair; without them the server speaks plain http.
  static std::vector<std::string> arguments(const std::string& root, const std::string& log,
                                            const std::string& cert, const std::string& key) {
    std::vector<std::string> args{"/usr/bin/python3", fixturesFolder() + "/feed_server.py", root,
                                  log};
    if (!cert.empty()) {
      args.push_back(cert);
      args.push_back(key);
    }
    return args;
  }
  // The order of these members matters: process_ is started with log_, and base_ reads the port
  // from process_. Members are initialised in the order of declaration, whatever the initialiser
  // list says.
  std::string log_;
  Child process_;
  std::string base_;
};

// The version appears both in its own field and in the artifact name, so the two agree. The
// artifact URL is only parsed: the download tests build their own artifacts.
std::string manifestBody(const std::string& version = "1.4.0") {
  return R"({"schemaVersion":1,"component":"macos","version":")" + version +
         R"(","buildNumber":27,"releasedAt":"2026-12-15T19:30:05Z","artifacts":[{"name":"Orvane-Vivo-)" +
         version + R"(-macOS-arm64.dmg","size":3,"sha256":")" + ABC_DIGEST +
         R"(","url":"https://127.0.0.1/files/abc.bin"}]})";
}

class ReleaseFeed : public ::testing::Test {
 protected:
  // The server is already running when this body writes the files.
  ReleaseFeed() {
    writeFile(root + "/feed/manifest.json", manifestBody());
    writeFile(root + "/feed/broken.json", R"({"schemaVersion":1})");
    writeFile(root + "/files/abc.bin", "abc");
  }

  // Declared from the outside in: the root needs the temporary folder and the server needs the
  // root. Destruction runs in reverse, so the server goes before the folder it serves.
  TempFolder temp;
  std::string root = temp / "www";
  FeedServer server{root};
  std::string downloads = temp / "downloads/sub";
};

TEST_F(ReleaseFeed, FetchesTheManifestWithOnlyCheckedAtInItsQuery) {
  // The location carries its own query and a fragment. Both have to disappear, leaving only a
  // checkedAt number in what the server receives.
  auto manifest =
      ReleaseFeedClient().fetchManifest(server.url("/feed/manifest.json?a=1&b=2#part")).get();
  ASSERT_TRUE(manifest) << manifest.error().description();
  EXPECT_EQ(manifest.value().version, "1.4.0");
  EXPECT_EQ(manifest.value().buildNumber, 27);
  const auto request = server.lastRequest();
  EXPECT_EQ(request["path"], "/feed/manifest.json");
  EXPECT_TRUE(std::regex_match(request["query"].get<std::string>(), std::regex("checkedAt=[0-9]+")))
      << request.dump();
  EXPECT_EQ(request["cacheControl"], "no-cache");
}

TEST_F(ReleaseFeed, ManifestFailuresKeepTheirKinds) {
  // Appends 2 << 20, or 2,097,152, spaces. JSON allows trailing blanks, so size is the only thing
  // wrong with this manifest.
  writeFile(root + "/feed/huge.json", manifestBody() + std::string(2 << 20, ' '));
  // The outcomes differ in how far a request got: an HTTP status that is not a success, no HTTP
  // status at all (reported as 0), a body that is no usable manifest, or a transfer that failed or
  // was refused.
  enum class Expect { download404, download0, readError, platform };
  struct Case {
    std::string location;
    Expect expect;
  };
  // Most locations differ from a good one in a single point. The file URL, for instance, names an
  // existing, valid manifest, so only its scheme can be the cause; the redirect leads to that same
  // manifest over plain http.
  const Case cases[] = {
      {server.url("/status/404"), Expect::download404},
      {server.url("/feed/missing.json"), Expect::download404},
      {server.url("/feed/broken.json"), Expect::readError},
      {server.url("/feed/huge.json"), Expect::readError},
      {"file://" + root + "/feed/manifest.json", Expect::download0},
      {server.redirect(server.url("/feed/manifest.json")), Expect::platform},
      {"http://127.0.0.1:1/feed/manifest.json", Expect::platform},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.location);
    auto result = ReleaseFeedClient().fetchManifest(c.location).get();
    ASSERT_FALSE(result);
    const FeedFailure& failure = result.error();
    switch (c.expect) {
      case Expect::download404:
        // Fatal, unlike the other checks here: the failure must be a release error before its text
        // means anything.
        ASSERT_TRUE(failure.releaseError());
        EXPECT_EQ(failure.description(), "下载安装包失败（404）");
        break;
      case Expect::download0:
        EXPECT_EQ(failure.description(), "下载安装包失败（0）");
        break;
      case Expect::readError:
        EXPECT_TRUE(failure.readError()) << failure.description();
        break;
      case Expect::platform:
        EXPECT_TRUE(failure.platformError()) << failure.description();
        break;
    }
  }
}

TEST_F(ReleaseFeed, FollowsRedirectsToHttpsOnly) {
  // A private certificate authority for 127.0.0.1; the client trusts it through its option.
  const std::string cert = temp / "cert.pem", key = temp / "key.pem";
  // The host in the URLs is an IP address, so the certificate names it as an IP in subjectAltName;
  // a common name alone is not enough for that match. With -nodes the key is written unencrypted
  // and the server can start without a pass phrase.
  auto made = vivo_core::runProcess(
      "/usr/bin/openssl",
      {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
       "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
       "subjectAltName=IP:127.0.0.1"});
  ASSERT_TRUE(made && made.value().succeeded()) << (made ? made.value().standardError : "");
  // Serves the same tree as the http server, so a redirect between the two changes the scheme and
  // port but not the content.
  FeedServer tls(root, cert, key);
  const ReleaseFeedClient client(vivo_core::ReleaseFeedOptions{cert});

  auto direct = client.fetchManifest(tls.url("/feed/manifest.json")).get();
  ASSERT_TRUE(direct) << direct.error().description();
  auto redirected = client.fetchManifest(tls.redirect(tls.url("/feed/manifest.json"))).get();
  ASSERT_TRUE(redirected) << redirected.error().description();
  EXPECT_EQ(redirected.value(), direct.value());

  // The http server would deliver a valid manifest here, so the refusal can only come from the
  // step down from https. The text is checked too, as other transport failures share the same
  // kind.
  auto downgraded = client.fetchManifest(tls.redirect(server.url("/feed/manifest.json"))).get();
  ASSERT_FALSE(downgraded);
  EXPECT_TRUE(downgraded.error().platformError());
  EXPECT_NE(downgraded.error().description().find("https"), std::string::npos)
      << downgraded.error().description();

  // Downloads must accept an https redirect just as manifests do.
  ReleaseArtifact artifact{"Orvane.dmg", 3, ABC_DIGEST, tls.redirect(tls.url("/files/abc.bin"))};
  auto file = client.downloadAndVerify(artifact, downloads).get();
  ASSERT_TRUE(file) << file.error().description();
  EXPECT_EQ(readFile(file.value()), "abc");

  // Peer verification stays on: without the private authority the server is not trusted.
  auto untrusted = ReleaseFeedClient().fetchManifest(tls.url("/feed/manifest.json")).get();
  ASSERT_FALSE(untrusted);
  EXPECT_TRUE(untrusted.error().platformError());
}

// Only silence ends a transfer: one that keeps delivering, however slowly, goes on; one that
// stops is cut off once nothing has arrived for the time-out.
TEST_F(ReleaseFeed, OnlySilenceEndsATransfer) {
  vivo_core::ReleaseFeedOptions options;
  options.idleTimeout = std::chrono::seconds(3);
  // Three bytes, one every 1.5 s: slower than a byte a second, never silent for 3 s.
  const ReleaseArtifact slow{"Orvane.dmg", 3, ABC_DIGEST,
                             server.url("/trickle/1500/files/abc.bin")};
  auto file = ReleaseFeedClient(options).downloadAndVerify(slow, downloads).get();
  ASSERT_TRUE(file) << file.error().description();
  EXPECT_EQ(readFile(file.value()), "abc");

  options.idleTimeout = std::chrono::seconds(1);
  auto stalled =
      ReleaseFeedClient(options).fetchManifest(server.url("/stall/feed/manifest.json")).get();
  ASSERT_FALSE(stalled);
  ASSERT_TRUE(stalled.error().platformError());
  // A refused connection would also be a platform error; the wording proves that the time-out
  // ended this one.
  EXPECT_NE(stalled.error().description().find("timed out"), std::string::npos)
      << stalled.error().description();
}

// Requests run apart from their caller: while the server holds its answers both are under way,
// each result arrives with its own answer, and dropping a future does not wait for its transfer.
TEST_F(ReleaseFeed, RequestsDoNotBlockTheirCaller) {
  using namespace std::chrono_literals;
  const ReleaseFeedClient client;
  // Creating the file gates/NAME lets the server answer the requests it holds under /gate/NAME/.
  const auto open = [&](const std::string& gate) { writeFile(temp / ("gates/" + gate), ""); };
  auto manifest = client.fetchManifest(server.url("/gate/m/feed/manifest.json"));
  auto file = client.downloadAndVerify(
      {"Orvane.dmg", 3, ABC_DIGEST, server.url("/gate/d/files/abc.bin")}, downloads);
  // A zero wait only polls. Expecting timeout also rules out a deferred future, whose work would
  // not start until get() is called.
  EXPECT_EQ(manifest.wait_for(0s), std::future_status::timeout);
  EXPECT_EQ(file.wait_for(0s), std::future_status::timeout);

  // The second request is released first, so the results cannot depend on the order of the calls.
  open("d");
  auto downloaded = file.get();
  ASSERT_TRUE(downloaded) << downloaded.error().description();
  EXPECT_EQ(readFile(downloaded.value()), "abc");
  EXPECT_EQ(manifest.wait_for(0s), std::future_status::timeout);
  open("m");
  auto fetched = manifest.get();
  ASSERT_TRUE(fetched) << fetched.error().description();
  EXPECT_EQ(fetched.value().version, "1.4.0");

  { auto dropped = client.fetchManifest(server.url("/gate/x/feed/manifest.json")); }
  // Reached only if destroying the future did not wait, since the gate was still shut at that
  // point. Opening it now lets the held request finish.
  open("x");
}

TEST_F(ReleaseFeed, DownloadsReplaceAnOlderFileAndAcceptAnUpperCaseDigest) {
  writeFile(downloads + "/Orvane.dmg", "older download");
  std::string upper = ABC_DIGEST;
  // toupper is undefined for negative values other than EOF, hence the detour through unsigned
  // char.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ReleaseArtifact artifact{"Orvane.dmg", 3, upper, server.url("/files/abc.bin")};
  auto file = ReleaseFeedClient().downloadAndVerify(artifact, downloads).get();
  ASSERT_TRUE(file) << file.error().description();
  EXPECT_EQ(file.value(), downloads + "/Orvane.dmg");
  EXPECT_EQ(readFile(file.value()), "abc");
  EXPECT_EQ(vivo_core::sha256HexOfFile(file.value()).value(), ABC_DIGEST);
}

TEST_F(ReleaseFeed, DownloadsThatFailACheckLeaveNoFileOfThatName) {
  // An unrelated file in the same folder shows that cleaning up after a failure removes nothing
  // else.
  writeFile(downloads + "/keep.txt", "keep");
  struct Case {
    const char* what;
    ReleaseArtifact artifact;
    std::optional<Kind> kind;  // none: a transport failure
  };
  const std::string good = server.url("/files/abc.bin");
  // Each artifact departs from a good one in one respect. The wrong digest still has 64 hex
  // digits, so it fails on comparison and not on its form; the wrong size claims 4 bytes where 3
  // arrive.
  const Case cases[] = {
      {"size", {"Orvane.dmg", 4, ABC_DIGEST, good}, Kind::sizeMismatch},
      {"digest", {"Orvane.dmg", 3, std::string(64, 'a'), good}, Kind::checksumMismatch},
      {"name with ..", {"../Orvane.dmg", 3, ABC_DIGEST, good}, Kind::invalidManifest},
      {"name with /", {"a/Orvane.dmg", 3, ABC_DIGEST, good}, Kind::invalidManifest},
      {"name ..", {"..", 3, ABC_DIGEST, good}, Kind::invalidManifest},
      {"name .", {".", 3, ABC_DIGEST, good}, Kind::invalidManifest},
      {"empty name", {"", 3, ABC_DIGEST, good}, Kind::invalidManifest},
      {"redirect to http", {"Orvane.dmg", 3, ABC_DIGEST, server.redirect(good)}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto result = ReleaseFeedClient().downloadAndVerify(c.artifact, downloads).get();
    ASSERT_FALSE(result);
    if (c.kind) {
      ASSERT_TRUE(result.error().releaseError()) << result.error().description();
      EXPECT_EQ(result.error().releaseError()->kind(), *c.kind);
    } else {
      EXPECT_TRUE(result.error().platformError());
    }
    EXPECT_EQ(fs::exists(downloads + "/Orvane.dmg"), false);
    EXPECT_EQ(readFile(downloads + "/keep.txt"), "keep");
    EXPECT_FALSE(fs::exists(temp / "Orvane.dmg"));
  }
  // An HTTP error must be noticed before the destination is prepared, so not even the folder may
  // appear.
  auto failed = ReleaseFeedClient()
                    .downloadAndVerify({"x.dmg", 3, ABC_DIGEST, server.url("/status/500")},
                                       temp / "never-made")
                    .get();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().description(), "下载安装包失败（500）");
  EXPECT_FALSE(fs::exists(temp / "never-made"));
}

}  // namespace
}  // namespace orvane::updater_test
