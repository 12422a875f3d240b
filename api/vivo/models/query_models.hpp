// Query parameters of the operations that take them, and their decoding.
//
// A query string is read as application/x-www-form-urlencoded pairs ("+" is a
// space, percent escapes give their byte, a malformed escape stays as written,
// bytes that are not UTF-8 become U+FFFD) grouped by key in the order of each
// key's first occurrence. Keys a record does not name are ignored; a key of
// the record given twice fails with "unsupported value". Decoding failures
// give the reason text "<key>: <reason>" (a missing required key: "missing
// field `<key>`"); the operation layer puts "Failed to deserialize query
// string: " in front of it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "model/enums.hpp"

namespace orvane::vivo {

// list_jobs; an empty value counts as absent.
struct ListJobsQuery {
  std::optional<model::JobStatus> status;
  std::optional<std::string> cursor;
  std::optional<std::uint8_t> limit;
};

// get_pairing_link and get_pairing_qr; an empty `serverUrl` counts as given.
struct PairingLinkQuery {
  std::optional<std::string> server_url;  // "serverUrl"
};
using GetPairingLinkQuery = PairingLinkQuery;
using GetPairingQrQuery = PairingLinkQuery;

// pair_browser; `token` is required, an empty value counts as absent.
struct PairBrowserQuery {
  std::string token;
  std::optional<std::string> next;
};

// `raw` is the request target's part after "?" (empty when there is none).
Result<ListJobsQuery> decode_list_jobs_query(std::string_view raw);
Result<PairingLinkQuery> decode_pairing_link_query(std::string_view raw);
Result<PairBrowserQuery> decode_pair_browser_query(std::string_view raw);

// The decoded pairs of a query string, grouped by key.
struct QueryGroup {
  std::string key;
  std::vector<std::string> values;
};
std::vector<QueryGroup> decode_query_groups(std::string_view raw);

}  // namespace orvane::vivo
