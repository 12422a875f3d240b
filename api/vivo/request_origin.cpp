#include "vivo/request_origin.hpp"

#include <algorithm>

#include "common/ascii.hpp"
#include "common/text.hpp"
#include "common/url.hpp"

namespace orvane::vivo {
namespace {

// "scheme://authority" as an origin, for an authority as a Host header holds
// it; nothing for a scheme other than http or https, or for a text that would
// end the authority early and so name another host than it seems to.
std::optional<std::string> origin_at(std::string_view scheme, std::string_view authority) {
  const std::string lower = ascii_lowercase(scheme);
  if (lower != "http" && lower != "https") return std::nullopt;
  const bool ends_early = std::any_of(authority.begin(), authority.end(), [](char c) {
    return c == '/' || c == '?' || c == '#' || c == '@' || c == '\\' ||
           static_cast<unsigned char>(c) <= ' ' || c == 0x7f;
  });
  if (authority.empty() || ends_early) return std::nullopt;
  return origin_of(lower + "://" + std::string(authority) + "/");
}

// The first entry of a comma-separated header value (the one the client-facing
// proxy wrote), trimmed.
std::string_view first_entry(std::string_view value) {
  return trim_blanks(value.substr(0, value.find(',')));
}

struct ForwardedElement {
  std::optional<std::string> host;
  std::optional<std::string> proto;
};

// The host and proto parameters of the first element of a Forwarded value
// ("for=192.0.2.60;proto=https;host=\"print.example:8443\", for=..."): pairs
// separated by ";", values a token or a quoted string. Nothing when the
// element is malformed.
std::optional<ForwardedElement> first_forwarded_element(std::string_view value) {
  ForwardedElement element;
  std::size_t at = 0;
  const auto skip_blanks = [&] {
    while (at < value.size() && is_blank(value[at])) ++at;
  };
  skip_blanks();
  while (at < value.size() && value[at] == ',') {  // empty list elements
    ++at;
    skip_blanks();
  }
  while (at < value.size()) {
    const std::size_t equals = value.find('=', at);
    if (equals == std::string_view::npos) return std::nullopt;
    const std::string name = ascii_lowercase(trim_blanks(value.substr(at, equals - at)));
    at = equals + 1;
    std::string text;
    if (at < value.size() && value[at] == '"') {
      ++at;
      for (;; ++at) {
        if (at >= value.size()) return std::nullopt;
        if (value[at] == '"') break;
        if (value[at] == '\\' && ++at >= value.size()) return std::nullopt;
        text += value[at];
      }
      ++at;
    } else {
      const std::size_t end = std::min(value.find_first_of(";, \t", at), value.size());
      text = value.substr(at, end - at);
      at = end;
    }
    if (name == "host" && !element.host) element.host = std::move(text);
    if (name == "proto" && !element.proto) element.proto = std::move(text);
    skip_blanks();
    if (at >= value.size() || value[at] == ',') break;
    if (value[at] != ';') return std::nullopt;
    ++at;
    skip_blanks();
  }
  return element;
}

}  // namespace

bool changes_state(HttpMethod method) {
  return method == HttpMethod::post || method == HttpMethod::put || method == HttpMethod::patch ||
         method == HttpMethod::delete_;
}

std::optional<std::string> origin_of(std::string_view url) {
  auto parsed = parse_url(url);
  if (!parsed) return std::nullopt;
  std::string origin = serialize_origin(*parsed);
  if (origin == "null") return std::nullopt;
  return origin;
}

std::optional<std::string> own_origin(std::string_view host) { return origin_at("http", host); }

std::optional<bool> fetch_site_allows(const HeaderMap& headers) {
  const std::vector<std::string_view> sites = headers.all("sec-fetch-site");
  if (sites.empty()) return std::nullopt;
  return std::all_of(sites.begin(), sites.end(), [](std::string_view site) {
    site = trim_blanks(site);
    return site == "same-origin" || site == "none";
  });
}

std::vector<std::string> forwarded_origins(const HeaderMap& headers, std::string_view host) {
  std::vector<std::string> origins;
  const auto add = [&](std::string_view scheme, std::string_view authority) {
    if (auto origin = origin_at(scheme, authority)) origins.push_back(std::move(*origin));
  };
  const auto forwarded_host = headers.first("x-forwarded-host");
  const auto forwarded_proto = headers.first("x-forwarded-proto");
  if (forwarded_host || forwarded_proto) {
    add(forwarded_proto ? first_entry(*forwarded_proto) : "http",
        forwarded_host ? first_entry(*forwarded_host) : host);
  }
  if (const auto forwarded = headers.first("forwarded")) {
    if (const auto element = first_forwarded_element(*forwarded);
        element && (element->host || element->proto)) {
      add(element->proto.value_or("http"), element->host ? *element->host : host);
    }
  }
  return origins;
}

bool origins_allowed(const HeaderMap& headers, const std::vector<std::string>& allowed) {
  for (std::string_view value : headers.all("origin")) {
    const auto origin = origin_of(value);
    if (!origin || std::find(allowed.begin(), allowed.end(), *origin) == allowed.end()) {
      return false;
    }
  }
  return true;
}

}  // namespace orvane::vivo
