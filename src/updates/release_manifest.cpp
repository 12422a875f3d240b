/*
 * Turns manifest text into a checked structure in two passes. decode_manifest() settles the JSON
 * form, the presence of fields and their types; read_release_manifest() then judges the values.
 * The first broken rule ends the reading, so a caller gets either a complete manifest or one
 * error, never a partial result.
 */
#include "updates/release_manifest.hpp"

#include <limits>
#include <optional>

#include "common/json.hpp"
#include "updates/version.hpp"

namespace orvane::updates {
namespace {

Error format_invalid(std::string cause) {
  return Error(std::string(MANIFEST_FORMAT_INVALID)).caused_by(std::move(cause));
}

// The member `key` of `object`; null counts as missing.
Result<const Json*> required(const Json& object, const char* key) {
  // The result points into `object`, so it is valid only while that JSON value lives and stays
  // unchanged.
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) {
    return format_invalid(std::string("missing field `") + key + "`");
  }
  return &*found;
}

Result<std::string> required_text(const Json& object, const char* key) {
  ORVANE_TRY(const Json* value, required(object, key));
  if (!value->is_string()) return format_invalid(std::string("`") + key + "` is not a string");
  return value->get<std::string>();
}

// A JSON integer written without fraction or exponent, within `max`.
Result<std::uint64_t> required_unsigned(const Json& object, const char* key, std::uint64_t max) {
  ORVANE_TRY(const Json* value, required(object, key));
  // The type is tested first, so a negative number, a fraction or a string is refused before get()
  // could convert it.
  if (!value->is_number_unsigned() || value->get<std::uint64_t>() > max) {
    return format_invalid(std::string("`") + key + "` is not an unsigned integer in range");
  }
  return value->get<std::uint64_t>();
}

Result<ReleaseArtifact> decode_artifact(const Json& value) {
  if (!value.is_object()) return format_invalid("an artifact is not an object");
  ReleaseArtifact artifact;
  ORVANE_TRY(artifact.name, required_text(value, "name"));
  // The limit is the type's own maximum, so only the kind of number can fail here.
  ORVANE_TRY(artifact.size,
             required_unsigned(value, "size", std::numeric_limits<std::uint64_t>::max()));
  ORVANE_TRY(artifact.sha256, required_text(value, "sha256"));
  ORVANE_TRY(artifact.url, required_text(value, "url"));
  return artifact;
}

Result<ReleaseManifest> decode_manifest(std::string_view text) {
  // Checked before parsing, so an oversized text costs no parse; exactly 1048576 bytes still pass.
  if (text.size() > MANIFEST_SIZE_LIMIT) return format_invalid("the manifest is too long");
  auto parsed = parse_json_strict(text);
  if (!parsed) return format_invalid(parsed.error().message());
  const Json& root = *parsed;
  if (!root.is_object()) return format_invalid("the manifest is not an object");

  ReleaseManifest manifest;
  ORVANE_TRY(const std::uint64_t schema,
             required_unsigned(root, "schemaVersion", std::numeric_limits<std::uint32_t>::max()));
  // The limit above makes this cast lossless: 4294967296 has already been refused and cannot wrap
  // to 0.
  manifest.schema_version = static_cast<std::uint32_t>(schema);
  ORVANE_TRY(manifest.component, required_text(root, "component"));
  ORVANE_TRY(manifest.version, required_text(root, "version"));
  ORVANE_TRY(const std::string released_at, required_text(root, "releasedAt"));
  auto time = parse_rfc3339(released_at);
  if (!time) return format_invalid("`releasedAt` is not an RFC 3339 date-time");
  manifest.released_at = *time;
  ORVANE_TRY(const Json* artifacts, required(root, "artifacts"));
  if (!artifacts->is_array()) return format_invalid("`artifacts` is not an array");
  for (const Json& item : *artifacts) {
    // One artifact that fails to decode refuses the whole manifest; none is skipped.
    ORVANE_TRY(auto artifact, decode_artifact(item));
    manifest.artifacts.push_back(std::move(artifact));
  }
  return manifest;
}

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool is_valid_artifact(const ReleaseArtifact& artifact) {
  if (artifact.name.empty() || artifact.size == 0) return false;
  // A SHA-256 digest is 32 bytes, written as two digits each. Both letter cases pass, and the text
  // is kept as sent.
  if (artifact.sha256.size() != 64) return false;
  for (const char c : artifact.sha256) {
    if (!is_hex_digit(c)) return false;
  }
  // Packages are fetched over TLS only, whatever scheme the manifest came by.
  return artifact.url.starts_with("https://");
}

}  // namespace

Result<ReleaseManifest> read_release_manifest(std::string_view text) {
  ORVANE_TRY(ReleaseManifest manifest, decode_manifest(text));
  // Runs after the full decode, so a schema 2 manifest that lacks `url` in an artifact reports a
  // format error, not a mismatch.
  if (manifest.schema_version != 1 || manifest.component != SERVER_COMPONENT) {
    return Error(std::string(MANIFEST_COMPONENT_MISMATCH));
  }
  // Only the check matters here: the parsed value is dropped and the manifest keeps its version
  // text.
  ORVANE_CHECK(parse_version(manifest.version));
  // Needs its own test, since the loop below would accept an empty list.
  if (manifest.artifacts.empty()) return Error(std::string(MANIFEST_WITHOUT_ARTIFACTS));
  for (const auto& artifact : manifest.artifacts) {
    if (!is_valid_artifact(artifact)) return Error(std::string(MANIFEST_ARTIFACT_INVALID));
  }
  return manifest;
}

}  // namespace orvane::updates
