// The PHC string form of Argon2 hashes: reading a stored string strictly and
// writing one (private to the password module and its tests).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::auth {

enum class Argon2Variant { d, i, id };

struct Argon2Phc {
  Argon2Variant variant = Argon2Variant::id;
  std::uint32_t version = 0x13;  // 0x10 or 0x13
  std::uint32_t memory_kib = 19456;
  std::uint32_t passes = 2;
  std::uint32_t lanes = 1;
  std::vector<std::uint8_t> key_id;           // at most 8 bytes, not used in the computation
  std::vector<std::uint8_t> associated_data;  // at most 32 bytes
  std::vector<std::uint8_t> salt;             // at least 8 bytes
  std::vector<std::uint8_t> hash;             // 10 to 64 bytes
};

// "$<id>[$v=<16|19>][$<name>=<value>,...]$<salt>$<hash>": the names m, t, p
// (decimal, no leading zeros, defaults 19456, 2, 1), keyid and data (base64);
// salt and hash in the standard base64 alphabet without padding and without
// stray bits. Values outside RFC 9106's bounds (t >= 1, 1 <= p <= 16777215,
// m >= 8 p) and anything else give none.
std::optional<Argon2Phc> parse_argon2_phc(std::string_view text);

// The string of `phc`, parameters in the order m, t, p.
std::string format_argon2_phc(const Argon2Phc& phc);

// Standard base64 without padding, as PHC strings write bytes.
std::string phc_base64(const std::vector<std::uint8_t>& bytes);
std::optional<std::vector<std::uint8_t>> phc_base64_decode(std::string_view text);

}  // namespace orvane::auth
