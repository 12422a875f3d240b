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

// The programs stop themselves after 12 s per transfer; this limit ends a
// run that still goes on (wget's retries, a server that never answers).
inline constexpr std::chrono::seconds RELEASE_CHECK_TIME_LIMIT{30};

struct ReleaseCheck {
  std::string manifest_url;
  // Folders searched for curl and wget, separated by ":" as in PATH.
  std::string search_path;
  std::chrono::nanoseconds time_limit = RELEASE_CHECK_TIME_LIMIT;
  process::CommandRunner run = process::default_command_runner();
};

// The server's PATH ("/usr/bin:/bin" when it has none).
std::string default_search_path();

// The manifest URL with "checkedAt=<Unix seconds>" appended to its query
// ("&" when it already holds a "?", else "?").
std::string manifest_query_url(std::string_view manifest_url, Timestamp now);

// curl's and wget's arguments for `url`. Redirects lead to https only; wget,
// which cannot restrict them to a scheme, follows none.
std::vector<std::string> curl_arguments(const std::string& url);
std::vector<std::string> wget_arguments(const std::string& url);

// Fetches and reads the manifest. The error's message is one text:
// RELEASE_CHECK_NOT_STARTED (curl cannot be started, or is there but not
// executable), RELEASE_CHECK_NO_DOWNLOADER (no curl, and wget cannot be
// started), RELEASE_SERVICE_UNREACHABLE followed by the program's trimmed
// standard error (or its time-out) when it fails, or a manifest text of
// read_release_manifest.
boost::asio::awaitable<Result<ReleaseManifest>> check_release(ReleaseCheck check);

}  // namespace orvane::updates
