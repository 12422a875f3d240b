// The basic URL parser of the URL Standard without a base URL, run up to the
// start of the path: path, query and fragment cannot make it fail, and the
// server needs nothing of them.
#include "common/url.hpp"

#include <fmt/format.h>

#include "common/url_host.hpp"
#include "common/utf8.hpp"

namespace orvane {
namespace {

// The comparison is exact, so the scheme must already be lower case; parse_url folds its letters
// while it collects them.
bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

// "file" and the non-special schemes have no default, so a port written after a non-special scheme
// is kept whatever its value.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The userinfo percent-encode set: C0 controls, space, '"', "#", "<", ">",
// "?", "`", "{", "}", "/", ":", ";", "=", "@", "[", "\", "]", "^", "|" and
// everything beyond "~".
void append_userinfo(std::string& out, char c) {
  // "%" is absent from the set: an escape already in the input passes through unchanged, and so
  // does the "%40" that parse_url inserts for an earlier "@".
  static constexpr std::string_view ENCODED = " \"#<>?`{}/:;=@[\\]^|";
  const auto byte = static_cast<unsigned char>(c);
  // Works on bytes, so a character of several bytes gives several escapes: U+00E9 (C3 A9) becomes
  // "%C3%A9".
  if (byte < 0x20 || byte > 0x7e || ENCODED.find(c) != std::string_view::npos) {
    out += fmt::format("%{:02X}", byte);
  } else {
    out.push_back(c);
  }
}

bool is_windows_drive_letter(std::string_view text) {
  return text.size() == 2 && is_alpha(text[0]) && (text[1] == ':' || text[1] == '|');
}

// Leading and trailing C0 controls and spaces go, and every tab, LF and CR.
std::string preprocess(std::string_view input) {
  // The cast matters where char is signed: bytes from 0x80 up would be negative there and be
  // trimmed as if they were controls.
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20)
    input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  std::string text;
  text.reserve(input.size());
  // Decoding first means the parser sees only valid UTF-8, with U+FFFD in place of bad sequences.
  // Tabs and line breaks go even inside the text, so "ht", LF, "tp" reads as "http".
  for (char c : utf8_lossy(input)) {
    if (c != '\t' && c != '\n' && c != '\r') text.push_back(c);
  }
  return text;
}

// Where parse_url stands between two characters. The states run from the scheme to the host or
// port; the three "file" states form a branch of their own, which has no credentials and no port.
enum class State {
  scheme_start,
  scheme,
  special_authority_slashes,
  special_authority_ignore_slashes,
  path_or_authority,
  authority,
  host,
  port,
  file,
  file_slash,
  file_host,
};

}  // namespace

bool Url::is_special() const { return is_special_scheme(scheme); }

// A state machine that looks at one character per turn. `buffer` holds the component being
// collected, and a state that changes `p` allows for the loop's own ++p, so --p shows the same
// character to the next state. Success returns at the point where the path would start.
Result<Url> parse_url(std::string_view input) {
  const std::string text = preprocess(input);
  const auto n = static_cast<std::ptrdiff_t>(text.size());
  constexpr char END = '\0';  // the end of input; a NUL byte inside counts as data
  Url url;
  State state = State::scheme_start;
  std::string buffer;
  bool at_sign_seen = false;
  bool inside_brackets = false;
  bool password_token_seen = false;

  // There is no loop condition because the states need one more turn at the end of input to finish
  // their component. `p` is signed for the steps back.
  for (std::ptrdiff_t p = 0;; ++p) {
    const bool eof = p >= n;
    const char c = eof ? END : text[static_cast<std::size_t>(p)];
    const auto remaining_starts_with = [&](char want) {
      return p + 1 < n && text[static_cast<std::size_t>(p + 1)] == want;
    };
    // Worked out anew on each turn, since the scheme is empty until its ":" has been read.
    const bool special = url.is_special();
    // A backslash ends the authority only for special schemes; for others it goes into the host,
    // where parse_host refuses it.
    const bool ends_authority = eof || c == '/' || c == '?' || c == '#' || (special && c == '\\');

    switch (state) {
      case State::scheme_start:
        if (eof || !is_alpha(c)) return Error("relative URL without a base");
        // Setting bit 0x20 turns "A" (0x41) into "a" (0x61). This holds for letters only, which
        // the test above ensures.
        buffer.push_back(static_cast<char>(c | 0x20));
        state = State::scheme;
        break;

      case State::scheme:
        if (!eof && (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.')) {
          buffer.push_back(is_alpha(c) ? static_cast<char>(c | 0x20) : c);
        } else if (!eof && c == ':') {
          url.scheme = std::move(buffer);
          // A moved-from string has an unspecified value, so it is cleared before it is used
          // again.
          buffer.clear();
          if (url.scheme == "file") {
            // Set before the file states run, because they may return early: "file:/x" then has an
            // empty host, not a missing one.
            url.host = "";
            state = State::file;
          } else if (url.is_special()) {
            state = State::special_authority_slashes;
          } else if (remaining_starts_with('/')) {
            state = State::path_or_authority;
            ++p;
          } else {
            return url;  // an opaque path, no host
          }
        } else {
          return Error("relative URL without a base");
        }
        break;

      case State::special_authority_slashes:
        state = State::special_authority_ignore_slashes;
        // Special URLs get by with any number of slashes, either way round: "http:h" and
        // "http:\\\h" both reach the host "h", since the next state skips what is left.
        if (c == '/' && remaining_starts_with('/')) {
          ++p;
        } else {
          --p;
        }
        break;

      case State::special_authority_ignore_slashes:
        if (eof || (c != '/' && c != '\\')) {
          state = State::authority;
          --p;
        }
        break;

      case State::path_or_authority:
        if (!eof && c == '/') {
          state = State::authority;
        } else {
          return url;  // a path without a host
        }
        break;

      case State::authority:
        if (!eof && c == '@') {
          // Only the last "@" ends the credentials. In "a@b@h" the second one finds "b" in the
          // buffer, makes it "%40b" and so gives the user name "a%40b" and the host "h".
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          for (char b : buffer) {
            // The first ":" divides name from password and is dropped; later ones are encoded, so
            // "u:p:q@" gives the password "p%3Aq".
            if (b == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            append_userinfo(password_token_seen ? url.password : url.username, b);
          }
          buffer.clear();
        } else if (ends_authority) {
          if (at_sign_seen && buffer.empty()) return Error("missing host after credentials");
          p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::host;
        } else {
          buffer.push_back(c);
        }
        break;

      case State::host:
        // Within brackets a ":" belongs to the IPv6 address, so in "[::1]:80" only the last one
        // starts the port.
        if (!eof && c == ':' && !inside_brackets) {
          if (buffer.empty()) return Error("empty host");
          ORVANE_TRY(url.host, url_detail::parse_host(buffer, !special));
          buffer.clear();
          state = State::port;
        } else if (ends_authority) {
          if (special && buffer.empty()) return Error("empty host");
          ORVANE_TRY(url.host, url_detail::parse_host(buffer, !special));
          return url;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer.push_back(c);
        }
        break;

      case State::port:
        if (!eof && is_digit(c)) {
          buffer.push_back(c);
        } else if (ends_authority) {
          // A ":" with no digits after it counts as no port.
          if (!buffer.empty()) {
            unsigned long value = 0;
            for (char d : buffer) {
              value = value * 10 + static_cast<unsigned long>(d - '0');
              // Checked after each digit, so a long row of digits cannot overflow `value`; leading
              // zeros do no harm ("0080" is 80).
              if (value > 65535) return Error("invalid port number");
            }
            const auto port = static_cast<std::uint16_t>(value);
            // A scheme without a default compares unequal to every port, so its port is stored.
            if (default_port(url.scheme) != port) url.port = port;
          }
          return url;
        } else {
          return Error("invalid port number");
        }
        break;

      case State::file:
        if (!eof && (c == '/' || c == '\\')) {
          state = State::file_slash;
        } else {
          return url;
        }
        break;

      case State::file_slash:
        if (!eof && (c == '/' || c == '\\')) {
          state = State::file_host;
        } else {
          return url;
        }
        break;

      case State::file_host:
        if (eof || c == '/' || c == '\\' || c == '?' || c == '#') {
          if (!is_windows_drive_letter(buffer) && !buffer.empty()) {
            ORVANE_TRY(std::string host, url_detail::parse_host(buffer, false));
            url.host = host == "localhost" ? std::string() : std::move(host);
          }
          return url;
        }
        buffer.push_back(c);
        break;
    }
    // Every state ends the parse at the end of input, except those that
    // step back to look at the last character again.
  }
}

std::string serialize_origin(const Url& url) {
  // "file" is special too, so it has to be excluded by name.
  if (!url.is_special() || url.scheme == "file" || !url.host) return "null";
  std::string out = url.scheme + "://" + *url.host;
  if (url.port) out += fmt::format(":{}", *url.port);
  return out;
}

std::string form_urlencode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Goes byte by byte without checking for UTF-8, so invalid bytes are escaped as they are.
  for (char c : text) {
    if (is_alpha(c) || is_digit(c) || c == '*' || c == '-' || c == '.' || c == '_') {
      out.push_back(c);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out += fmt::format("%{:02X}", static_cast<unsigned char>(c));
    }
  }
  return out;
}

}  // namespace orvane
