/*
 * Turns a raw query string into typed records in two stages. decode_query_groups splits and
 * decodes the text into groups of values per key; each record decoder then walks these groups,
 * skips keys it does not name, takes the single value and converts it where the member is not
 * text. The first failure ends the decoding and is returned as text. Ranges are not checked at
 * this stage.
 */
#include "vivo/models/query_models.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "common/text.hpp"
#include "common/utf8.hpp"

namespace orvane::vivo {
namespace {

// application/x-www-form-urlencoded decoding of one name or value.
std::string form_decode(std::string_view raw) {
  // Escapes are resolved before the UTF-8 repair because one character may span several escapes:
  // "%C3%A9" is two bytes that are valid only together.
  return utf8_lossy(percent_decode(raw, PlusSign::space));
}

Error query_error(std::string_view key, std::string_view reason) {
  return Error(fmt::format("{}: {}", key, reason));
}

// The single value of a recognised key, or the error for a repeated key.
Result<std::string> single_value(const QueryGroup& group) {
  // A group is created with its first value, so a size other than 1 means a repeat, even with
  // equal values.
  if (group.values.size() != 1) return query_error(group.key, "unsupported value");
  return group.values.front();
}

// Decimal digits with an optional leading "+", as an 8-bit unsigned number.
Result<std::uint8_t> parse_u8(std::string_view key, std::string_view text) {
  std::string_view digits = text;
  // One sign at most is dropped, so "++5" fails on the second. In a query the sign must arrive as
  // "%2B", since a plain "+" has already become a space.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return query_error(key, "invalid digit found in string");
  unsigned value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return query_error(key, "invalid digit found in string");
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Testing after each digit keeps value at 2559 or less before the test, so long input cannot
    // overflow it. "256" fails at its third digit (25 * 10 + 6), while "007" gives 7.
    if (value > 255) return query_error(key, "number too large to fit in target type");
  }
  return static_cast<std::uint8_t>(value);
}

Result<model::JobStatus> parse_status_value(std::string_view key, std::string_view text) {
  if (auto status = model::parse_job_status(text)) return *status;
  // The list of accepted names is built only once the text has failed to parse.
  std::string expected;
  for (const auto name : model::JOB_STATUS_TEXTS) {
    if (!expected.empty()) expected += ", ";
    expected += fmt::format("`{}`", name);
  }
  return query_error(key, fmt::format("unknown variant `{}`, expected one of {}", text, expected));
}

}  // namespace

std::vector<QueryGroup> decode_query_groups(std::string_view raw) {
  std::vector<QueryGroup> groups;
  while (!raw.empty()) {
    const auto amp = raw.find('&');
    const std::string_view piece = raw.substr(0, amp);
    // Without a further "&" the rest becomes empty, which ends the loop after this piece.
    raw = amp == std::string_view::npos ? std::string_view{} : raw.substr(amp + 1);
    if (piece.empty()) continue;
    // Splitting happens on the raw text, so an escaped "&" or "=" stays inside its name or value.
    // Only the first "=" counts: "a=b=c" gives key "a" and value "b=c".
    const auto eq = piece.find('=');
    std::string key = form_decode(piece.substr(0, eq));
    std::string value =
        eq == std::string_view::npos ? std::string{} : form_decode(piece.substr(eq + 1));
    // Decoded keys are compared, so "%61=1&a=2" forms one group "a" with two values.
    auto it = std::find_if(groups.begin(), groups.end(),
                           [&](const QueryGroup& g) { return g.key == key; });
    if (it == groups.end()) {
      groups.push_back(QueryGroup{std::move(key), {std::move(value)}});
    } else {
      it->values.push_back(std::move(value));
    }
  }
  return groups;
}

Result<ListJobsQuery> decode_list_jobs_query(std::string_view raw) {
  ListJobsQuery query;
  for (const auto& group : decode_query_groups(raw)) {
    if (group.key != "status" && group.key != "cursor" && group.key != "limit") continue;
    // The repeat check precedes the test for an empty value, so "limit=&limit=5" is refused.
    ORVANE_TRY(std::string value, single_value(group));
    if (value.empty()) continue;
    if (group.key == "status") {
      ORVANE_TRY(query.status, parse_status_value(group.key, value));
    } else if (group.key == "cursor") {
      query.cursor = std::move(value);
    } else {
      // Values 0 and 201 to 255 still pass here; list_jobs_validation narrows them to 1 to 200.
      ORVANE_TRY(query.limit, parse_u8(group.key, value));
    }
  }
  return query;
}

Result<PairingLinkQuery> decode_pairing_link_query(std::string_view raw) {
  PairingLinkQuery query;
  for (const auto& group : decode_query_groups(raw)) {
    if (group.key != "serverUrl") continue;
    // An empty serverUrl counts as given: it is then refused as no address.
    ORVANE_TRY(query.server_url, single_value(group));
  }
  return query;
}

Result<PairBrowserQuery> decode_pair_browser_query(std::string_view raw) {
  std::optional<std::string> token;
  std::optional<std::string> next;
  for (const auto& group : decode_query_groups(raw)) {
    if (group.key != "token" && group.key != "next") continue;
    ORVANE_TRY(std::string value, single_value(group));
    if (value.empty()) continue;
    (group.key == "token" ? token : next) = std::move(value);
  }
  // Tested after the loop, so a repeated "next" is reported before a missing token.
  if (!token) return Error("missing field `token`");
  return PairBrowserQuery{std::move(*token), std::move(next)};
}

}  // namespace orvane::vivo
