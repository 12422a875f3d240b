#include "web/web_assets.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <string_view>

namespace orvane::web {
namespace {

constexpr std::string_view IMMUTABLE = "public, max-age=31536000, immutable";

std::string_view asset_bytes(std::string_view path) {
  const WebAsset* asset = find_web_asset(path);
  EXPECT_NE(asset, nullptr) << path;
  return asset == nullptr ? std::string_view{} : asset->bytes;
}

// The path under "assets/" that ends in `extension`.
std::string built_asset(std::string_view extension) {
  for (const auto& asset : WEB_ASSETS) {
    if (asset.path.starts_with("assets/") && asset.path.ends_with(extension)) {
      return std::string(asset.path);
    }
  }
  ADD_FAILURE() << "no assets/*" << extension << " in the build";
  return {};
}

TEST(WebAssets, TableHoldsTheBuiltFilesSortedByPath) {
  ASSERT_EQ(WEB_ASSETS.size(), 6u);
  EXPECT_TRUE(std::is_sorted(WEB_ASSETS.begin(), WEB_ASSETS.end(),
                             [](const WebAsset& a, const WebAsset& b) { return a.path < b.path; }));
  // The home-screen icon of iOS, which takes no SVG.
  EXPECT_EQ(WEB_ASSETS[0].path, "apple-touch-icon.png");
  const std::regex hashed(R"(assets/index-[A-Za-z0-9_-]+\.(css|js))");
  EXPECT_TRUE(std::regex_match(std::string(WEB_ASSETS[1].path), hashed)) << WEB_ASSETS[1].path;
  EXPECT_TRUE(std::regex_match(std::string(WEB_ASSETS[2].path), hashed)) << WEB_ASSETS[2].path;
  EXPECT_EQ(WEB_ASSETS[3].path, "index.html");
  EXPECT_EQ(WEB_ASSETS[4].path, "manifest.webmanifest");
  EXPECT_EQ(WEB_ASSETS[5].path, "printer.svg");
  for (const auto& asset : WEB_ASSETS) {
    EXPECT_FALSE(asset.bytes.empty()) << asset.path;
    EXPECT_EQ(find_web_asset(asset.path), &asset);
  }
}

TEST(WebAssets, FindComparesExactlyAndReadsBackslashesAsSlashes) {
  const std::string script = built_asset(".js");
  std::string backslashed = script;
  std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
  EXPECT_EQ(find_web_asset(backslashed), find_web_asset(script));
  EXPECT_EQ(find_web_asset("INDEX.HTML"), nullptr);
  EXPECT_EQ(find_web_asset("/index.html"), nullptr);
  EXPECT_EQ(find_web_asset("index.htm"), nullptr);
  EXPECT_EQ(find_web_asset(""), nullptr);
  EXPECT_EQ(find_web_asset("zzz"), nullptr);
}

struct ServeCase {
  std::string uri;
  unsigned status;
  std::string served;  // path of the file whose bytes are the body; empty for 404
};

TEST(WebAssets, ServesFilesClientRoutesAndRefusals) {
  const std::string script = built_asset(".js");
  const std::string style = built_asset(".css");
  std::string backslashed = script;
  std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
  backslashed.insert(0, "/");
  const ServeCase cases[] = {
      {"/", 200, "index.html"},
      {"", 200, "index.html"},
      {"/index.html", 200, "index.html"},
      {"//index.html", 200, "index.html"},
      {"/?next=/jobs", 200, "index.html"},
      {"/jobs", 200, "index.html"},  // a route of the page itself
      {"/devices/abc", 200, "index.html"},
      {"/" + script, 200, script},
      {"/" + script + "?v=2", 200, script},
      {"/" + style, 200, style},
      {"/printer.svg", 200, "printer.svg"},
      {"/apple-touch-icon.png", 200, "apple-touch-icon.png"},
      {"/manifest.webmanifest", 200, "manifest.webmanifest"},
      {backslashed, 200, script},
      {"/\\index.html", 404, ""},  // only leading "/" are removed
      {"/favicon.ico", 404, ""},
      {"/assets/index-missing.js", 404, ""},
      {"/INDEX.HTML", 404, ""},
      {"/Printer.svg", 404, ""},
      {"/assets%2F" + script.substr(7), 404, ""},
      {"/assets/../index.html", 404, ""},
      {"/../index.html", 404, ""},
      {"/assets/..", 404, ""},
      {"/..", 404, ""},
      {"/a/../jobs", 404, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    const WebResponse response = serve_web_asset(c.uri);
    EXPECT_EQ(response.status, c.status);
    if (c.status == 200) {
      EXPECT_EQ(response.body.data(), asset_bytes(c.served).data()) << "the body borrows the file";
      EXPECT_EQ(response.body.size(), asset_bytes(c.served).size());
    } else {
      EXPECT_EQ(response.content_type, "text/plain; charset=utf-8");
      EXPECT_EQ(response.body, "Not Found");
      EXPECT_TRUE(response.cache_control.empty());
    }
  }
}

TEST(WebAssets, ContentTypesAndCacheRules) {
  struct Expected {
    std::string uri;
    std::string_view content_type;
    std::string_view cache_control;
  };
  const Expected cases[] = {
      {"/", "text/html", "no-cache"},
      {"/settings", "text/html", "no-cache"},
      {"/manifest.webmanifest", "application/manifest+json", "no-cache"},
      {"/printer.svg", "image/svg+xml", "public, max-age=3600"},
      {"/apple-touch-icon.png", "image/png", "public, max-age=3600"},
      {"/" + built_asset(".js"), "text/javascript", IMMUTABLE},
      {"/" + built_asset(".css"), "text/css", IMMUTABLE},
      {"/assets\\" + built_asset(".js").substr(7), "text/javascript", IMMUTABLE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    const WebResponse response = serve_web_asset(c.uri);
    EXPECT_EQ(response.status, 200u);
    EXPECT_EQ(response.content_type, c.content_type);
    EXPECT_EQ(response.cache_control, c.cache_control);
  }
}

TEST(WebAssets, NotFoundResponse) {
  const WebResponse response = not_found_response();
  EXPECT_EQ(response.status, 404u);
  EXPECT_EQ(response.content_type, "text/plain; charset=utf-8");
  EXPECT_EQ(response.body, "Not Found");
  EXPECT_TRUE(response.cache_control.empty());
}

// The app's fields, and the share target that posts the upload form to
// /share-target (the kinds it accepts are held against the upload form's by
// the browser tests).
TEST(WebAssets, ManifestHoldsExactlyTheAppFieldsAndTheShareTarget) {
  auto manifest = nlohmann::json::parse(asset_bytes("manifest.webmanifest"));
  ASSERT_TRUE(manifest.contains("share_target")) << manifest.dump(2);
  auto files = manifest["share_target"]["params"]["files"];
  ASSERT_TRUE(files.is_array() && files.size() == 1) << manifest.dump(2);
  EXPECT_FALSE(files[0]["accept"].empty());
  files[0].erase("accept");
  manifest["share_target"]["params"]["files"] = files;
  const auto expected = nlohmann::json::parse(R"({
    "name": "Orvane Vivo",
    "short_name": "Orvane",
    "start_url": "/",
    "display": "standalone",
    "background_color": "#f5f1e8",
    "theme_color": "#10261d",
    "icons": [
      {"src": "/printer.svg", "sizes": "any", "type": "image/svg+xml", "purpose": "any maskable"}
    ],
    "share_target": {
      "action": "/share-target",
      "method": "POST",
      "enctype": "multipart/form-data",
      "params": {"files": [{"name": "files"}]}
    }
  })");
  EXPECT_EQ(manifest, expected) << manifest.dump(2);
}

TEST(WebAssets, PageLoadsScriptAndStyleFromAssetsWithNothingInline) {
  const std::string page(asset_bytes("index.html"));
  EXPECT_NE(page.find("<html lang=\"zh-CN\">"), std::string::npos);
  EXPECT_NE(page.find("src=\"/" + built_asset(".js") + "\""), std::string::npos);
  EXPECT_NE(page.find("href=\"/" + built_asset(".css") + "\""), std::string::npos);
  EXPECT_NE(page.find("href=\"/manifest.webmanifest\""), std::string::npos);

  // Every script element is an empty module element that loads from /assets/.
  const std::regex script_element(R"(<script\b([^>]*)>([\s\S]*?)</script\s*>)", std::regex::icase);
  int scripts = 0;
  for (auto it = std::sregex_iterator(page.begin(), page.end(), script_element);
       it != std::sregex_iterator(); ++it) {
    ++scripts;
    const std::string attributes = (*it)[1];
    EXPECT_NE(attributes.find("type=\"module\""), std::string::npos) << attributes;
    EXPECT_NE(attributes.find("src=\"/assets/"), std::string::npos) << attributes;
    EXPECT_EQ((*it)[2].length(), 0) << "inline script: " << (*it)[2];
  }
  EXPECT_EQ(scripts, 1);
  EXPECT_FALSE(std::regex_search(page, std::regex(R"(<style\b)", std::regex::icase)));
  EXPECT_FALSE(std::regex_search(page, std::regex(R"(\sstyle\s*=)", std::regex::icase)));
  // Inline event handlers are inline script as well.
  EXPECT_FALSE(std::regex_search(page, std::regex(R"(\son[a-z]+\s*=)", std::regex::icase)));
  EXPECT_FALSE(std::regex_search(page, std::regex(R"(javascript:)", std::regex::icase)));
}

}  // namespace
}  // namespace orvane::web
