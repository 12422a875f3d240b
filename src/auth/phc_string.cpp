/*
 * Converts between the PHC text of an Argon2 hash and Argon2Phc. Parsing walks the "$"-separated
 * fields from left to right, takes the optional version and parameters when they are present, and
 * checks the numeric bounds last, once all values are known. Formatting writes the same fields
 * back, always with version, m, t and p. Both directions share the base64 helpers at the end, and
 * a failure at any step gives an empty optional with no reason.
 */
#include "auth/phc_string.hpp"

#include <sodium.h>

#include <algorithm>

#include <fmt/format.h>

#include "common/text.hpp"

namespace orvane::auth {
namespace {

// A decimal u32 without sign or leading zeros.
std::optional<std::uint32_t> parse_decimal(std::string_view text) {
  // "0" alone is accepted, "00" and "02" are not, so each number has a single spelling.
  if (text.empty() || (text.size() > 1 && text.front() == '0')) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // The value is at most 0xffffffff before each step, so ten times that plus a digit still fits
    // in 64 bits and the test sees the true number.
    if (value > 0xffffffffULL) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

std::optional<Argon2Variant> parse_variant(std::string_view id) {
  if (id == "argon2d") return Argon2Variant::d;
  if (id == "argon2i") return Argon2Variant::i;
  if (id == "argon2id") return Argon2Variant::id;
  return std::nullopt;
}

std::string_view variant_name(Argon2Variant variant) {
  switch (variant) {
    case Argon2Variant::d:
      return "argon2d";
    case Argon2Variant::i:
      return "argon2i";
    case Argon2Variant::id:
      break;
  }
  return "argon2id";
}

// Reads "m=..,t=..,p=..,keyid=..,data=.." into `phc`; each name at most once.
bool parse_parameters(std::string_view field, Argon2Phc& phc) {
  // One flag per name, in the order of the indexes below: m, t, p, keyid, data. The names may come
  // in any order, and those left out keep the defaults of Argon2Phc.
  bool seen[5] = {};
  for (auto pair : split(field, ',')) {
    const auto eq = pair.find('=');
    if (eq == std::string_view::npos) return false;
    const auto name = pair.substr(0, eq);
    const auto value = pair.substr(eq + 1);
    int index = -1;
    if (name == "m") {
      index = 0;
    } else if (name == "t") {
      index = 1;
    } else if (name == "p") {
      index = 2;
    } else if (name == "keyid") {
      index = 3;
    } else if (name == "data") {
      index = 4;
    } else {
      return false;
    }
    if (seen[index]) return false;
    seen[index] = true;
    if (index <= 2) {
      const auto number = parse_decimal(value);
      if (!number) return false;
      (index == 0 ? phc.memory_kib : index == 1 ? phc.passes : phc.lanes) = *number;
    } else {
      auto bytes = phc_base64_decode(value);
      if (!bytes || bytes->size() > (index == 3 ? 8u : 32u)) return false;
      (index == 3 ? phc.key_id : phc.associated_data) = std::move(*bytes);
    }
  }
  return true;
}

// Wider than the base64 alphabet: "." and "-" pass here, but phc_base64_decode then refuses them.
bool is_salt_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/' || c == '.' || c == '-';
}

}  // namespace

std::optional<Argon2Phc> parse_argon2_phc(std::string_view text) {
  if (text.empty() || text.front() != '$') return std::nullopt;
  const auto fields = split(text.substr(1), '$');
  Argon2Phc phc;
  // The next unread field; it moves on only when an optional field is recognised.
  // "$argon2id$v=19$m=19456,t=2,p=1$salt$hash" has five fields, and three are consumed before the
  // salt.
  std::size_t at = 0;
  const auto variant = parse_variant(fields[at++]);
  if (!variant) return std::nullopt;
  phc.variant = *variant;

  // Without this field the version stays at 0x13.
  if (at < fields.size() && fields[at].starts_with("v=")) {
    const auto version = parse_decimal(fields[at++].substr(2));
    if (version == 16u) {
      phc.version = 0x10;
    } else if (version == 19u) {
      phc.version = 0x13;
    } else {
      return std::nullopt;
    }
  }
  // "=" marks a parameter field without ambiguity, because is_salt_char does not allow it in a
  // salt.
  if (at < fields.size() && fields[at].find('=') != std::string_view::npos) {
    if (!parse_parameters(fields[at++], phc)) return std::nullopt;
  }
  // Exactly a salt and a hash remain.
  if (fields.size() - at != 2) return std::nullopt;
  const auto salt_text = fields[at];
  if (salt_text.size() < 4 || salt_text.size() > 64 ||
      !std::all_of(salt_text.begin(), salt_text.end(), is_salt_char)) {
    return std::nullopt;
  }
  auto salt = phc_base64_decode(salt_text);
  auto hash = phc_base64_decode(fields[at + 1]);
  // The hash length is kept as found, since verify_admin_password computes as many bytes as the
  // stored hash has.
  if (!salt || salt->size() < 8 || !hash || hash->size() < 10 || hash->size() > 64) {
    return std::nullopt;
  }
  phc.salt = std::move(*salt);
  phc.hash = std::move(*hash);

  // Left until now because p may come before or after m. With p=4, for example, m must be at least
  // 32.
  if (phc.passes < 1 || phc.lanes < 1 || phc.lanes > 0xffffff ||
      phc.memory_kib < 8ULL * phc.lanes) {
    return std::nullopt;
  }
  return phc;
}

std::string format_argon2_phc(const Argon2Phc& phc) {
  std::string out =
      fmt::format("${}$v={}$m={},t={},p={}", variant_name(phc.variant),
                  phc.version == 0x10 ? 16 : 19, phc.memory_kib, phc.passes, phc.lanes);
  // Empty byte fields are left out entirely, so a default Argon2Phc gives a string that starts
  // with PASSWORD_HASH_PREFIX.
  if (!phc.key_id.empty()) out.append(",keyid=").append(phc_base64(phc.key_id));
  if (!phc.associated_data.empty()) out.append(",data=").append(phc_base64(phc.associated_data));
  out.append("$").append(phc_base64(phc.salt)).append("$").append(phc_base64(phc.hash));
  return out;
}

std::string phc_base64(const std::vector<std::uint8_t>& bytes) {
  constexpr int VARIANT = sodium_base64_VARIANT_ORIGINAL_NO_PADDING;
  // The length from libsodium counts the NUL: 16 bytes need 22 characters, so 23 are reserved and
  // the last is cut off below.
  std::string out(sodium_base64_encoded_len(bytes.size(), VARIANT), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), VARIANT);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

std::optional<std::vector<std::uint8_t>> phc_base64_decode(std::string_view text) {
  // Room for the longest possible result: 22 characters hold 16 bytes and get 17. The extra byte
  // keeps the buffer non-empty for an empty text.
  std::vector<std::uint8_t> out(text.size() * 3 / 4 + 1);
  std::size_t length = 0;
  // Given an end pointer, libsodium stops at the first foreign character and still reports
  // success, so the decoder must also compare where it stopped with the end of the text.
  const char* end = nullptr;
  // Refuses characters outside the alphabet, "=", a length of 4k+1 and
  // non-zero leftover bits.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL_NO_PADDING) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

}  // namespace orvane::auth
