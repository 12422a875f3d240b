/*
 * Turns the host text of a URL into one canonical spelling, or an error. parse_host chooses the
 * path: bracketed text is read and rewritten as IPv6, an opaque host is only checked and escaped,
 * and other text is percent-decoded, mapped to ASCII by domain_to_ascii and checked for forbidden
 * bytes. The IPv4 test comes last, on the mapped text, so an address hidden behind escapes or
 * full-width digits is still recognised. The only shared state is the IDNA handle, opened at first
 * need.
 */
#include "common/url_host.hpp"

#include <unicode/uidna.h>

#include <algorithm>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "common/ascii.hpp"
#include "common/text.hpp"
#include "common/utf8.hpp"

namespace orvane::url_detail {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Tab, LF, CR, space, "#", "/", ":", "<", ">", "?", "@", "[", "\", "]", "^",
// "|" and NUL.
bool is_forbidden_host_byte(unsigned char c) {
  static constexpr std::string_view FORBIDDEN = "\t\n\r #/:<>?@[\\]^|";
  // NUL is tested apart because a view made from a string literal ends before the first NUL.
  return c == 0 || FORBIDDEN.find(static_cast<char>(c)) != std::string_view::npos;
}

// The host set plus C0 controls, "%" and DEL.
bool is_forbidden_domain_byte(unsigned char c) {
  return is_forbidden_host_byte(c) || c <= 0x1f || c == '%' || c == 0x7f;
}

// One IPv4 part: decimal, "0x" hexadecimal or "0" octal. Values beyond 2^32
// saturate (the address parser refuses them anyway).
std::optional<std::uint64_t> parse_ipv4_number(std::string_view part) {
  // An empty part is no number, which makes parse_ipv4 refuse "1..2".
  if (part.empty()) return std::nullopt;
  int radix = 10;
  // The size tests keep a lone "0" decimal. "0x" with nothing after it passes and gives 0, as the
  // loop below then has no digits to read.
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (char c : part) {
    const int digit = hex_digit_value(c);
    // Also refuses digits too large for the radix: "08" is octal by its prefix and fails on the 8.
    if (digit < 0 || digit >= radix) return std::nullopt;
    // The cap of 2^40 is above every limit parse_ipv4 checks, and small enough that the next
    // multiplication by 16 still fits in 64 bits.
    value = std::min<std::uint64_t>(value * radix + digit, 1ULL << 40);
  }
  return value;
}

bool ends_in_number(std::string_view domain) {
  auto parts = split(domain, '.');
  // One trailing dot is ignored, so "1.2.3.4." counts as an address; an empty domain does not.
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const auto last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
  return parse_ipv4_number(last).has_value();
}

std::string serialize_ipv4(std::uint32_t address) {
  return fmt::format("{}.{}.{}.{}", address >> 24, (address >> 16) & 0xff, (address >> 8) & 0xff,
                     address & 0xff);
}

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Whether some label starts with "xn--" in any letter case.
bool has_ace_label(std::string_view domain) {
  // Such labels are ASCII but hold encoded Unicode that has to be validated, so domain_to_ascii
  // may not just lower-case them.
  for (auto label : split(domain, '.')) {
    if (label.size() >= 4 && ascii_iequals(label.substr(0, 4), "xn--")) return true;
  }
  return false;
}

const UIDNA* uts46() {
  // Opened once, on the first call, and kept for the life of the process. A failure is kept as
  // well: every later call gives null, which the caller must test.
  static const UIDNA* const idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* made = uidna_openUTS46(
        UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ, &status);
    return U_FAILURE(status) ? nullptr : made;
  }();
  return idna;
}

}  // namespace

Result<std::uint32_t> parse_ipv4(std::string_view input) {
  auto parts = split(input, '.');
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  // This limit also keeps the shifts below in range, as they subtract the number of parts from 5.
  if (parts.size() > 4) return Error("invalid IPv4 address: too many parts");
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    const auto number = parse_ipv4_number(part);
    if (!number) return Error("invalid IPv4 address: non-numeric part");
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return Error("invalid IPv4 address: part out of range");
  }
  // The last part fills all bytes the others leave: with n parts it has 5 - n bytes. In "1.2.3" it
  // may go up to 65535, and a single part may use all 32 bits.
  if (numbers.back() >= (1ULL << (8 * (5 - numbers.size())))) {
    return Error("invalid IPv4 address: part out of range");
  }
  std::uint64_t address = numbers.back();
  // The other parts fill the address from the top byte down: "127.1" is 1 + (127 << 24) =
  // 0x7F000001, or 127.0.0.1.
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(address);
}

// Fills `address` from the left and notes in `compress` where the pieces after "::" begin; these
// are moved to the right end once the whole text is read.
Result<Ipv6> parse_ipv6(std::string_view input) {
  const Error invalid("invalid IPv6 address");
  Ipv6 address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  // Gives NUL past the end, so looking ahead needs no bounds check. A NUL may also be in the
  // input, hence the extra eof() tests.
  const auto at = [&](std::size_t i) { return i < input.size() ? input[i] : '\0'; };
  const auto eof = [&] { return p >= input.size(); };

  if (at(p) == ':') {
    if (at(p + 1) != ':') return invalid;
    p += 2;
    // "::" takes up one piece, left at zero, and `compress` is the index after it.
    compress = ++piece;
  }
  while (!eof()) {
    if (piece == 8) return invalid;
    // The separator after a piece is consumed further down, so a ":" here is the second one of
    // "::", which may appear only once.
    if (at(p) == ':') {
      if (compress) return invalid;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    // Stops after four digits; a fifth is then neither ":" nor the end and is refused.
    while (length < 4 && !eof() && hex_digit_value(at(p)) >= 0) {
      value = value * 16 + static_cast<unsigned>(hex_digit_value(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.' && !eof()) {
      // An IPv4 address in the last two pieces.
      if (length == 0) return invalid;
      // The digits were read as hexadecimal, so go back and read them again as decimal.
      p -= length;
      // The IPv4 address needs two free pieces, so it can start at piece 6 at the latest.
      if (piece > 6) return invalid;
      int numbers_seen = 0;
      while (!eof()) {
        std::optional<unsigned> part;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return invalid;
          }
        }
        if (eof() || !is_digit(at(p))) return invalid;
        while (!eof() && is_digit(at(p))) {
          const unsigned number = static_cast<unsigned>(at(p) - '0');
          if (!part) {
            part = number;
          } else if (*part == 0) {
            return invalid;
          } else {
            part = *part * 10 + number;
          }
          if (*part > 255) return invalid;
          ++p;
        }
        // Two numbers make one piece: 192 and 168 give 192 * 256 + 168 = 0xC0A8.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *part);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return invalid;
      break;
    }
    if (at(p) == ':' && !eof()) {
      ++p;
      // A single ":" may not end the address; in "1::" the second colon is still to come at this
      // point.
      if (eof()) return invalid;
    } else if (!eof()) {
      return invalid;
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress) {
    // Swaps the pieces after "::" to the end, last one first, leaving zeros behind. For "1::2"
    // `compress` is 2 and `piece` 3, so one swap moves the 2 from index 2 to index 7.
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return invalid;
  }
  return address;
}

std::string serialize_ipv6(const Ipv6& address) {
  // The first longest run of at least two zero pieces.
  std::optional<std::size_t> run_start;
  // Starting at 1 keeps a lone zero piece written as "0", and the strict comparison below keeps
  // the first of equally long runs.
  std::size_t run_length = 1;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > run_length) {
      run_start = i;
      run_length = j - i;
    }
    i = j;
  }
  std::string out;
  bool ignore_zero = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore_zero && address[i] == 0) continue;
    ignore_zero = false;
    if (run_start && *run_start == i) {
      // Past the start, the piece before has already written one ":", so a second one completes
      // the "::".
      out += i == 0 ? "::" : ":";
      ignore_zero = true;
      continue;
    }
    out += fmt::format("{:x}", address[i]);
    if (i != 7) out += ':';
  }
  return out;
}

Result<std::string> domain_to_ascii(std::string_view domain) {
  std::string result;
  // Plain ASCII needs only lower-casing, so such names work even when the IDNA handle cannot be
  // opened.
  if (is_ascii(domain) && !has_ace_label(domain)) {
    result = ascii_lowercase(domain);
  } else {
    const UIDNA* idna = uts46();
    if (idna == nullptr) return Error("IDNA is not available");
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    UErrorCode status = U_ZERO_ERROR;
    const auto length = static_cast<int32_t>(domain.size());
    result.resize(domain.size() * 4 + 64);
    int32_t written = uidna_nameToASCII_UTF8(idna, domain.data(), length, result.data(),
                                             static_cast<int32_t>(result.size()), &info, &status);
    // On overflow ICU returns the length it needs, so one retry with that size is enough. `info`
    // is reset so that the first try leaves nothing in it.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      result.resize(static_cast<std::size_t>(written));
      status = U_ZERO_ERROR;
      info = UIDNA_INFO_INITIALIZER;
      written = uidna_nameToASCII_UTF8(idna, domain.data(), length, result.data(),
                                       static_cast<int32_t>(result.size()), &info, &status);
    }
    if (U_FAILURE(status)) return Error("invalid domain name");
    // Hyphen placement and DNS lengths are not checked by URLs.
    constexpr std::uint32_t IGNORED = UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN |
                                      UIDNA_ERROR_HYPHEN_3_4 | UIDNA_ERROR_EMPTY_LABEL |
                                      UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;
    // `status` reports a failed call, while `info.errors` holds the faults of the name itself;
    // both must be checked.
    if ((info.errors & ~IGNORED) != 0) return Error("invalid domain name");
    result.resize(static_cast<std::size_t>(written));
  }
  // Empty labels are ignored above, so a name whose characters all map to nothing, such as a lone
  // soft hyphen, is caught here.
  if (result.empty()) return Error("empty host");
  return result;
}

Result<std::string> parse_host(std::string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return Error("invalid IPv6 address");
    ORVANE_TRY(const auto address, parse_ipv6(input.substr(1, input.size() - 2)));
    std::string host = "[";
    host.append(serialize_ipv6(address)).push_back(']');
    return host;
  }
  if (is_opaque) {
    std::string out;
    for (char c : input) {
      const auto byte = static_cast<unsigned char>(c);
      if (is_forbidden_host_byte(byte)) return Error("invalid host character");
      if (byte < 0x20 || byte > 0x7e) {
        out += fmt::format("%{:02X}", byte);
      } else {
        out.push_back(c);
      }
    }
    return out;
  }
  if (input.empty()) return Error("empty host");
  const std::string domain = utf8_lossy(percent_decode(input));
  ORVANE_TRY(std::string ascii, domain_to_ascii(domain));
  // Checked after decoding and mapping, since both can bring in such bytes: "a%2Fb" holds a "/"
  // only by now.
  for (char c : ascii) {
    if (is_forbidden_domain_byte(static_cast<unsigned char>(c))) {
      return Error("invalid domain character");
    }
  }
  if (ends_in_number(ascii)) {
    ORVANE_TRY(const auto address, parse_ipv4(ascii));
    return serialize_ipv4(address);
  }
  return ascii;
}

}  // namespace orvane::url_detail
