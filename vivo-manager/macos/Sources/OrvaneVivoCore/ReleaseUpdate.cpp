/*
 * Turns the bytes of a release manifest into a checked ReleaseManifest and back into JSON. decode
 * works in two stages: readManifest demands the right members, types and formats and says which
 * one is wrong, then passesChecks applies the rules on values and answers only yes or no. The
 * small text readers at the top serve these two stages and SemanticVersion::parse. The error types
 * at the end turn failures into text for the user.
 */
#include "OrvaneVivoCore/ReleaseUpdate.hpp"

#include <cctype>
#include <charconv>
#include <cstdio>

#include "OrvaneVivoCore/TextRules.hpp"

namespace orvane::vivo_core {
namespace {

using json::Json;
using json::ReadError;

// A decimal integer with an optional sign, ASCII digits only, within the signed 64-bit range.
std::optional<std::int64_t> readInt64(std::string_view text) {
  std::string_view digits = text;
  // from_chars takes a minus sign but no plus, so a plus is stripped here. A second sign is
  // refused, or "+-5" would read as -5.
  if (!digits.empty() && digits.front() == '+') {
    digits.remove_prefix(1);
    if (digits.empty() || digits.front() == '-' || digits.front() == '+') return std::nullopt;
  }
  std::int64_t value = 0;
  const char* last = digits.data() + digits.size();
  auto [ptr, ec] = std::from_chars(digits.data(), last, value);
  // An empty text or a value out of range sets ec; leftover characters, as in "12a", leave ptr
  // short of the end.
  if (ec != std::errc() || ptr != last) return std::nullopt;
  return value;
}

// Gives 0 to 99, or -1 when either character is not a digit or lies past the end, so callers can
// test the range in one step.
int twoDigits(std::string_view s, std::size_t at) {
  if (at + 2 > s.size()) return -1;
  const char a = s[at], b = s[at + 1];
  if (a < '0' || a > '9' || b < '0' || b > '9') return -1;
  return (a - '0') * 10 + (b - '0');
}

// An internet date-time with whole seconds: YYYY-MM-DDTHH:MM:SS followed by Z or +HH:MM/-HH:MM.
Result<std::chrono::sys_seconds, ReadError> readDate(const std::string& text) {
  const ReadError bad{"the member \"releasedAt\" must be an ISO 8601 date-time with whole seconds"};
  // 20 characters is the form ending in Z, 25 the form with an offset. Fixing the length first
  // also makes the direct indexing below stay inside the text.
  if (text.size() != 20 && text.size() != 25) return unexpected(bad);
  const int year_hi = twoDigits(text, 0), year_lo = twoDigits(text, 2);
  const int month = twoDigits(text, 5), day = twoDigits(text, 8);
  const int hour = twoDigits(text, 11), minute = twoDigits(text, 14), second = twoDigits(text, 17);
  if (year_hi < 0 || year_lo < 0 || month < 1 || month > 12 || day < 1 || hour < 0 || hour > 23 ||
      minute < 0 || minute > 59 || second < 0 || second > 59 || text[4] != '-' || text[7] != '-' ||
      text[10] != 'T' || text[13] != ':' || text[16] != ':') {
    return unexpected(bad);
  }
  using namespace std::chrono;
  const year_month_day date{year{year_hi * 100 + year_lo}, std::chrono::month{unsigned(month)},
                            std::chrono::day{unsigned(day)}};
  // The day had only a lower bound so far; ok() refuses dates such as 2023-02-29 or 2024-04-31.
  if (!date.ok()) return unexpected(bad);
  int offset_seconds = 0;
  if (text.size() == 20) {
    if (text[19] != 'Z') return unexpected(bad);
  } else {
    const char sign = text[19];
    const int oh = twoDigits(text, 20), om = twoDigits(text, 23);
    if ((sign != '+' && sign != '-') || oh < 0 || oh > 23 || om < 0 || om > 59 || text[22] != ':') {
      return unexpected(bad);
    }
    // The sign says how far local time is ahead of UTC, so the offset is subtracted:
    // 2024-03-01T01:30:00+02:00 gives 7200 seconds and becomes 2024-02-29T23:30:00Z.
    offset_seconds = (oh * 3600 + om * 60) * (sign == '+' ? 1 : -1);
  }
  const sys_seconds local = sys_days(date) + hours(hour) + minutes(minute) + seconds(second);
  const sys_seconds utc = local - seconds(offset_seconds);
  // The offset may carry the instant out of the years 0000 to 9999, which the manifest's JSON
  // form cannot write back.
  const year utc_year = year_month_day{floor<days>(utc)}.year();
  // 9999-12-31T23:30:00-01:00, for example, falls in the year 10000 and is refused.
  if (utc_year < year{0} || utc_year > year{9999}) return unexpected(bad);
  return utc;
}

// Spaces, quotes, control characters and non-ASCII bytes are refused. A percent sign passes here,
// and readsAsUrl checks the two digits after it.
bool isUrlCharacter(unsigned char c) {
  if (c >= 'a' && c <= 'z') return true;
  if (c >= 'A' && c <= 'Z') return true;
  if (c >= '0' && c <= '9') return true;
  return std::string_view("-._~:/?#[]@!$&'()*+,;=%").find(static_cast<char>(c)) !=
         std::string_view::npos;
}

// Whether `text` reads as a URL reference: URL characters only, well-formed percent escapes.
bool readsAsUrl(const std::string& text) {
  if (text.empty()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (!isUrlCharacter(c)) return false;
    if (c == '%') {
      // Both digits must lie inside the text: in "a%4" the sign is at 1, and 1 + 2 reaches the
      // size of 3, so it fails.
      if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
          !std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
        return false;
      }
    }
  }
  return true;
}

// The scheme of a URL reference, or "" when it has none.
std::string urlScheme(const std::string& url) {
  // The first colon ends a scheme only if everything before it fits one: "a/b:c" gives "" because
  // of the slash, and "1x:y" because a scheme starts with a letter.
  const std::size_t colon = url.find(':');
  if (colon == std::string::npos || colon == 0) return {};
  for (std::size_t i = 0; i < colon; ++i) {
    const char c = url[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!letter && !(i > 0 && other)) return {};
  }
  return url.substr(0, colon);
}

// A SHA-256 digest is 32 bytes, hence 64 hexadecimal digits; either case passes, and the download
// lowers it before comparing.
bool isHexDigest(const std::string& text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

Result<ReleaseArtifact, ReadError> readArtifact(const Json& value) {
  VIVO_TRY(const Json* object, json::object(value, "an artifact"));
  ReleaseArtifact artifact;
  VIVO_TRY(artifact.name, json::requireString(*object, "name"));
  VIVO_TRY(artifact.size, json::requireInt64(*object, "size"));
  VIVO_TRY(artifact.sha256, json::requireString(*object, "sha256"));
  VIVO_TRY(artifact.url, json::requireString(*object, "url"));
  // A relative reference still passes here; passesChecks demands the https scheme later.
  if (!readsAsUrl(artifact.url)) {
    return unexpected(ReadError{"the member \"url\" is not a valid URL"});
  }
  return artifact;
}

Result<ReleaseManifest, ReadError> readManifest(std::string_view body) {
  // Tested before parsing, so an oversized or cut-off body is reported for its size and not as
  // broken JSON.
  if (body.size() > MANIFEST_BODY_LIMIT) {
    return unexpected(
        ReadError{"the manifest is larger than " + std::to_string(MANIFEST_BODY_LIMIT) + " bytes"});
  }
  VIVO_TRY(const Json document, json::parseStrict(body));
  VIVO_TRY(const Json* object, json::object(document, "the manifest"));
  ReleaseManifest manifest;
  VIVO_TRY(manifest.schemaVersion, json::requireInt64(*object, "schemaVersion"));
  VIVO_TRY(manifest.component, json::requireString(*object, "component"));
  VIVO_TRY(manifest.version, json::requireString(*object, "version"));
  // A missing build number is allowed and stays empty; isNewer then cannot rank two equal
  // versions.
  VIVO_TRY(manifest.buildNumber, json::optionalInt64(*object, "buildNumber"));
  VIVO_TRY(const std::string released, json::requireString(*object, "releasedAt"));
  VIVO_TRY(manifest.releasedAt, readDate(released));
  VIVO_TRY(const Json* artifacts, json::requireArray(*object, "artifacts"));
  for (const Json& item : *artifacts) {
    VIVO_TRY(ReleaseArtifact artifact, readArtifact(item));
    manifest.artifacts.push_back(std::move(artifact));
  }
  return manifest;
}

// Holds the rules on values that every decoded manifest meets: schema 1, a readable version and at
// least one artifact. One bad artifact rejects the whole manifest. The component is not examined
// here.
bool passesChecks(const ReleaseManifest& manifest) {
  if (manifest.schemaVersion != 1) return false;
  if (!SemanticVersion::parse(manifest.version)) return false;
  if (manifest.artifacts.empty()) return false;
  for (const auto& artifact : manifest.artifacts) {
    if (artifact.name.empty() || artifact.size < 1) return false;
    // The scheme is compared exactly as written, so only lower-case "https" passes.
    if (urlScheme(artifact.url) != "https") return false;
    if (!isHexDigest(artifact.sha256)) return false;
  }
  return true;
}

}  // namespace

std::optional<SemanticVersion> SemanticVersion::parse(std::string_view text) {
  std::int64_t values[3] = {};
  std::size_t piece = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    const std::string_view part =
        text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (piece >= 3) return std::nullopt;
    auto value = readInt64(part);
    // Printing the number back must give the same text, which refuses "01", "+1" and "-0", so a
    // version has just one accepted spelling.
    if (!value || *value < 0 || std::to_string(*value) != part) return std::nullopt;
    values[piece++] = *value;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // Catches too few pieces: "1.2" ends the loop with piece at 2.
  if (piece != 3) return std::nullopt;
  return SemanticVersion{values[0], values[1], values[2]};
}

std::string ReleaseUpdateError::errorDescription() const {
  switch (kind_) {
    case Kind::wrongComponent:
      return "发布清单组件不匹配：" + component_;
    case Kind::downloadFailed:
      // The number is the HTTP status, or 0 when the location was not HTTP.
      return "下载安装包失败（" + std::to_string(status_) + "）";
    case Kind::invalidManifest:
      return "发布清单格式无效";
    case Kind::noMatchingArtifact:
      return "没有适合这台 Mac 的安装包";
    case Kind::sizeMismatch:
      return "安装包大小校验失败，请重新下载";
    case Kind::checksumMismatch:
      return "安装包安全校验失败，请重新下载";
  }
  return {};
}

ReleaseUpdateError ReleaseUpdateError::wrongComponent(std::string component) {
  ReleaseUpdateError e(Kind::wrongComponent);
  e.component_ = std::move(component);
  return e;
}

ReleaseUpdateError ReleaseUpdateError::downloadFailed(long status) {
  ReleaseUpdateError e(Kind::downloadFailed);
  e.status_ = status;
  return e;
}

// Tries the release and read errors first; what remains must be a PlatformError, since std::get
// throws for another alternative.
std::string FeedFailure::description() const {
  if (auto* e = releaseError()) return e->errorDescription();
  if (auto* e = readError()) return e->description;
  return std::get<PlatformError>(v_).description;
}

bool ReleaseArtifact::operator==(const ReleaseArtifact& other) const {
  return sameText(name, other.name) && size == other.size && sameText(sha256, other.sha256) &&
         sameText(url, other.url);
}

// Artifacts are compared one by one in order, so the same artifacts in another order make
// manifests unequal.
bool ReleaseManifest::operator==(const ReleaseManifest& other) const {
  return schemaVersion == other.schemaVersion && sameText(component, other.component) &&
         sameText(version, other.version) && buildNumber == other.buildNumber &&
         releasedAt == other.releasedAt && artifacts == other.artifacts;
}

Result<ReleaseManifest, FeedFailure> ReleaseManifest::decode(std::string_view body) {
  // A failure here keeps its description of the faulty member, whereas a failed check below yields
  // invalidManifest without detail.
  VIVO_TRY(ReleaseManifest manifest, readManifest(body));
  if (!passesChecks(manifest)) return unexpected(ReleaseUpdateError::invalidManifest());
  return manifest;
}

nlohmann::json ReleaseManifest::toJson() const {
  Json out = Json::object();
  out["schemaVersion"] = schemaVersion;
  out["component"] = component;
  out["version"] = version;
  // An absent build number is left out rather than written as null.
  if (buildNumber) out["buildNumber"] = *buildNumber;
  // floor rounds towards the past, which keeps the time of day non-negative before 1970: one
  // second before the epoch gives 1969-12-31 and 23:59:59.
  const std::chrono::year_month_day date{std::chrono::floor<std::chrono::days>(releasedAt)};
  const std::chrono::hh_mm_ss time{releasedAt - std::chrono::floor<std::chrono::days>(releasedAt)};
  char text[32];
  // Written in UTC with a Z whatever offset was read. The year takes four digits because readDate
  // admits only 0000 to 9999, so the result is a 20-character text that readDate accepts again.
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", int(date.year()),
                unsigned(date.month()), unsigned(date.day()), int(time.hours().count()),
                int(time.minutes().count()), int(time.seconds().count()));
  out["releasedAt"] = text;
  Json list = Json::array();
  for (const auto& a : artifacts) {
    list.push_back({{"name", a.name}, {"size", a.size}, {"sha256", a.sha256}, {"url", a.url}});
  }
  out["artifacts"] = std::move(list);
  return out;
}

// Version 2.1.0 with build 57 gives "2.1.0 (57)"; without a build number it is "2.1.0" alone.
std::string AvailableRelease::versionLabel() const {
  if (!manifest.buildNumber) return manifest.version;
  return manifest.version + " (" + std::to_string(*manifest.buildNumber) + ")";
}

}  // namespace orvane::vivo_core
