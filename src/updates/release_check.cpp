#include "updates/release_check.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

#include <fmt/format.h>

namespace orvane::updates {
namespace {

namespace asio = boost::asio;

constexpr std::string_view MAX_TIME_SECONDS = "12";

// What a search along the folders of a PATH text found for a program name.
struct ProgramLookup {
  std::optional<std::filesystem::path> executable;  // the first executable file of that name
  bool present = false;                             // some entry of that name exists
};

// Mirrors how the system's program search decides between "not found" and
// "cannot be run": an entry that exists but is no executable file is passed
// over, yet still counts as present.
ProgramLookup look_up_program(std::string_view search_path, std::string_view name) {
  ProgramLookup found;
  for (;;) {
    const auto colon = search_path.find(':');
    const std::string_view dir = search_path.substr(0, colon);
    // An empty entry is the working folder.
    const std::filesystem::path candidate =
        dir.empty() ? std::filesystem::path(name) : std::filesystem::path(dir) / name;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0) {
      found.present = true;
      if (S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
        found.executable = candidate;
        return found;
      }
    }
    if (colon == std::string_view::npos) return found;
    search_path.remove_prefix(colon + 1);
  }
}

Error text_error(std::string_view text) { return Error(std::string(text)); }

bool is_https(std::string_view url) { return url.starts_with("https://"); }

// How one download program is run and what its failure means.
struct Download {
  std::filesystem::path program;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;
  std::string_view not_started;
  // A redirect answer ends the run (wget for an https address): said in words.
  bool redirects_refused = false;
};

// One run of the download program; its output read as the manifest.
asio::awaitable<Result<ReleaseManifest>> fetch_with(const ReleaseCheck& check,
                                                    const Download& download) {
  process::CommandSpec spec;
  spec.program = download.program;
  spec.args = download.args;
  spec.env = download.env;
  spec.timeout = check.time_limit;
  spec.allow_failure = true;
  // The manifest is read as sent: only JSON white space may surround it.
  spec.raw_stdout = true;
  auto output = co_await check.run(std::move(spec));
  if (!output) {
    // A run that may fail ends without an output only at its time limit or
    // when it cannot run at all.
    if (output.error().end() == process::CommandEnd::time_limit) {
      co_return Error(fmt::format("{}{} 执行超时", RELEASE_SERVICE_UNREACHABLE,
                                  download.program.filename().string()));
    }
    co_return text_error(download.not_started).caused_by(output.error().report());
  }
  if (!output->success) {
    if (download.redirects_refused &&
        output->stderr_text.find("redirections exceeded") != std::string::npos) {
      co_return Error(fmt::format("{}{}", RELEASE_SERVICE_UNREACHABLE, REDIRECT_NOT_FOLLOWED));
    }
    co_return Error(std::string(RELEASE_SERVICE_UNREACHABLE) + output->stderr_text);
  }
  if (output->stdout_cut) {
    co_return text_error(MANIFEST_FORMAT_INVALID)
        .caused_by(
            fmt::format("the answer is longer than {} bytes", process::MAX_COMMAND_OUTPUT_BYTES));
  }
  co_return read_release_manifest(output->stdout_text);
}

}  // namespace

std::string default_search_path() {
  const char* path = std::getenv("PATH");
  return path != nullptr ? std::string(path) : std::string("/usr/bin:/bin");
}

std::string manifest_query_url(std::string_view manifest_url, Timestamp now) {
  const auto seconds = now.seconds;
  const char joint = manifest_url.find('?') == std::string_view::npos ? '?' : '&';
  return fmt::format("{}{}checkedAt={}", manifest_url, joint, seconds);
}

std::vector<std::string> curl_arguments(const std::string& url) {
  // A redirect may keep or raise the scheme, never lower it.
  const std::string schemes = is_https(url) ? "=https" : "=http,https";
  return {"--fail",   "--location",   "--proto-redir", schemes,
          "--silent", "--show-error", "--max-time",    std::string(MAX_TIME_SECONDS),
          url};
}

std::vector<std::string> wget_arguments(const std::string& url) {
  // "-nv": a failure is reported in words (with "-q" it would say nothing).
  std::vector<std::string> args = {"-nv"};
  if (is_https(url)) args.emplace_back("--max-redirect=0");
  args.insert(args.end(), {"-T", std::string(MAX_TIME_SECONDS), "-O", "-", url});
  return args;
}

asio::awaitable<Result<ReleaseManifest>> check_release(ReleaseCheck check) {
  const std::string url = manifest_query_url(check.manifest_url, now_utc());

  // Arguments are named objects: gcc 12 destroys a temporary argument inside co_await twice.
  const ProgramLookup curl = look_up_program(check.search_path, "curl");
  if (curl.executable) {
    const Download download{
        *curl.executable, curl_arguments(url), {}, RELEASE_CHECK_NOT_STARTED, false};
    co_return co_await fetch_with(check, download);
  }
  if (curl.present) co_return text_error(RELEASE_CHECK_NOT_STARTED);

  const ProgramLookup wget = look_up_program(check.search_path, "wget");
  if (!wget.executable) co_return text_error(RELEASE_CHECK_NO_DOWNLOADER);
  // wget's messages in the C locale, so that its redirect report is recognised.
  const Download download{*wget.executable,
                          wget_arguments(url),
                          {{"LC_ALL", "C"}},
                          RELEASE_CHECK_NO_DOWNLOADER,
                          is_https(url)};
  co_return co_await fetch_with(check, download);
}

}  // namespace orvane::updates
