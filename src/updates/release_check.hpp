// The release check: the manifest fetched with curl (or wget where curl is
// missing) from the configured URL, then read and checked.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/error.hpp"
#include "common/time.hpp"
#include "process/command_runner.hpp"
#include "updates/release_manifest.hpp"

namespace orvane::updates {

inline constexpr std::string_view RELEASE_CHECK_NOT_STARTED = "无法启动发布版本检查";
inline constexpr std::string_view RELEASE_CHECK_NO_DOWNLOADER =
    "无法启动发布版本检查；请安装 curl 或 wget";
// Followed by the download program's own report.
inline constexpr std::string_view RELEASE_SERVICE_UNREACHABLE = "无法连接 Orvane 发布服务：";
// The report when wget met a redirect of an https manifest address.
inline constexpr std::string_view REDIRECT_NOT_FOLLOWED =
    "发布服务要求重定向；只有 wget 时不跟随 https 地址的重定向，请安装 curl";

// The programs stop themselves after 12 s per transfer; this limit ends a
// run that still goes on (wget's retries, a server that never answers).
inline constexpr std::chrono::seconds RELEASE_CHECK_TIME_LIMIT{30};

struct ReleaseCheck {
  std::string manifest_url;
  // Folders searched for curl and wget, separated by ":" as in PATH.
  std::string search_path;
  std::chrono::nanoseconds time_limit = RELEASE_CHECK_TIME_LIMIT;
  process::CommandRunner run{};  // the services' runner
};

// The server's PATH ("/usr/bin:/bin" when it has none).
std::string default_search_path();

// The manifest URL with "checkedAt=<Unix seconds>" appended to its query
// ("&" when it already holds a "?", else "?").
std::string manifest_query_url(std::string_view manifest_url, Timestamp now);

// curl's and wget's arguments for `url`. A redirect may keep or raise the
// scheme (http to http or https, https to https), never lower it; wget, which
// cannot restrict redirects to a scheme, follows none from an https address
// and any from an http one.
std::vector<std::string> curl_arguments(const std::string& url);
std::vector<std::string> wget_arguments(const std::string& url);

// Fetches and reads the manifest. The error's message is one text:
// RELEASE_CHECK_NOT_STARTED (curl cannot be started, or is there but not
// executable), RELEASE_CHECK_NO_DOWNLOADER (no curl, and wget cannot be
// started), RELEASE_SERVICE_UNREACHABLE followed by the program's trimmed
// standard error (or its time-out, or REDIRECT_NOT_FOLLOWED) when it fails,
// MANIFEST_FORMAT_INVALID when its output goes on past what the runner keeps,
// or a manifest text of read_release_manifest.
boost::asio::awaitable<Result<ReleaseManifest>> check_release(ReleaseCheck check);

}  // namespace orvane::updates
