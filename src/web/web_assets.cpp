#include "web/web_assets.hpp"

#include <algorithm>
#include <array>
#include <string>

namespace orvane::web {
namespace {

constexpr std::string_view INDEX_PATH = "index.html";
constexpr std::string_view CACHE_NO_CACHE = "no-cache";
constexpr std::string_view CACHE_IMMUTABLE = "public, max-age=31536000, immutable";
constexpr std::string_view CACHE_HOUR = "public, max-age=3600";
constexpr std::string_view OCTET_STREAM = "application/octet-stream";

struct MediaType {
  std::string_view extension;
  std::string_view type;
};

constexpr std::array<MediaType, 6> MEDIA_TYPES{{
    {"css", "text/css"},
    {"html", "text/html"},
    {"js", "text/javascript"},
    {"png", "image/png"},
    {"svg", "image/svg+xml"},
    {"webmanifest", "application/manifest+json"},
}};

bool equals_ascii_lowercase(std::string_view text, std::string_view lower) {
  return std::equal(text.begin(), text.end(), lower.begin(), lower.end(), [](char a, char b) {
    return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
  });
}

// The media type for the extension of the last segment of `path`.
std::string_view content_type_for(std::string_view path) {
  const std::string_view name = path.substr(path.rfind('/') + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) {
    return OCTET_STREAM;
  }
  const std::string_view extension = name.substr(dot + 1);
  for (const auto& media : MEDIA_TYPES) {
    if (equals_ascii_lowercase(extension, media.extension)) {
      return media.type;
    }
  }
  return OCTET_STREAM;
}

std::string_view cache_control_for(std::string_view path) {
  if (path == INDEX_PATH || path.ends_with("manifest.webmanifest")) {
    return CACHE_NO_CACHE;
  }
  if (path.starts_with("assets/")) {
    return CACHE_IMMUTABLE;
  }
  return CACHE_HOUR;
}

bool has_parent_segment(std::string_view path) {
  std::size_t start = 0;
  while (true) {
    const auto end = path.find('/', start);
    if (path.substr(start, end - start) == "..") {
      return true;
    }
    if (end == std::string_view::npos) {
      return false;
    }
    start = end + 1;
  }
}

const WebAsset* find_exact(std::string_view path) {
  const auto it = std::lower_bound(
      WEB_ASSETS.begin(), WEB_ASSETS.end(), path,
      [](const WebAsset& asset, std::string_view wanted) { return asset.path < wanted; });
  if (it == WEB_ASSETS.end() || it->path != path) {
    return nullptr;
  }
  return &*it;
}

}  // namespace

const WebAsset* find_web_asset(std::string_view path) {
  if (path.find('\\') == std::string_view::npos) {
    return find_exact(path);
  }
  std::string normalised(path);
  std::replace(normalised.begin(), normalised.end(), '\\', '/');
  return find_exact(normalised);
}

WebResponse serve_web_asset(std::string_view uri_path) {
  std::string_view path = uri_path.substr(0, uri_path.find('?'));
  path.remove_prefix(std::min(path.find_first_not_of('/'), path.size()));
  if (has_parent_segment(path)) {
    return not_found_response();
  }
  if (path.empty()) {
    path = INDEX_PATH;
  }
  const WebAsset* asset = find_web_asset(path);
  if (asset == nullptr) {
    if (path.find('.') != std::string_view::npos) {
      return not_found_response();
    }
    asset = find_exact(INDEX_PATH);
    if (asset == nullptr) {
      return not_found_response();
    }
  }
  return WebResponse{200, content_type_for(asset->path), cache_control_for(asset->path),
                     asset->bytes};
}

WebResponse not_found_response() {
  return WebResponse{404, "text/plain; charset=utf-8", {}, "Not Found"};
}

}  // namespace orvane::web
