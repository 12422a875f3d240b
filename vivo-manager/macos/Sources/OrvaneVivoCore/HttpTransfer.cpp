#include "OrvaneVivoCore/HttpTransfer.hpp"

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

namespace orvane::vivo_core::http {
namespace {

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct UrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

struct TextSink {
  std::string& body;
  std::size_t limit;
  bool overLimit = false;
};

std::size_t toString(char* data, std::size_t size, std::size_t count, void* user) {
  auto& sink = *static_cast<TextSink*>(user);
  const std::size_t length = size * count;
  const std::size_t room = sink.limit - sink.body.size();
  if (length <= room) {
    sink.body.append(data, length);
    return length;
  }
  // One byte past the limit tells the reader that the body is too long; nothing more is kept.
  sink.body.append(data, room + 1);
  sink.overLimit = true;
  return 0;
}

std::size_t toFile(char* data, std::size_t size, std::size_t count, void* user) {
  return std::fwrite(data, size, count, static_cast<std::FILE*>(user)) * size;
}

// The time-out counts silence only: it restarts whenever a header line or body byte arrives (or
// a byte is sent), so a slow transfer that keeps moving is never cut off. libcurl's own
// low-speed limit would stop a transfer whose average falls below a byte a second.
class IdleWatch {
 public:
  explicit IdleWatch(std::chrono::milliseconds limit) : limit_(limit) {}

  void touch() { last_ = Clock::now(); }
  bool timedOut() const { return timedOut_; }

  static int progress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t sent) {
    auto& watch = *static_cast<IdleWatch*>(user);
    if (received != watch.received_ || sent != watch.sent_) {
      watch.received_ = received;
      watch.sent_ = sent;
      watch.touch();
    } else if (Clock::now() - watch.last_ >= watch.limit_) {
      watch.timedOut_ = true;
      return 1;  // stops the transfer
    }
    return 0;
  }
  static std::size_t header(char*, std::size_t size, std::size_t count, void* user) {
    static_cast<IdleWatch*>(user)->touch();
    return size * count;
  }

  std::string description() const {
    const auto ms = limit_.count();
    return "Operation timed out: nothing arrived for " +
           (ms % 1000 == 0 ? std::to_string(ms / 1000) + " seconds"
                           : std::to_string(ms) + " milliseconds");
  }

 private:
  using Clock = std::chrono::steady_clock;
  std::chrono::milliseconds limit_;
  Clock::time_point last_ = Clock::now();
  curl_off_t received_ = 0;
  curl_off_t sent_ = 0;
  bool timedOut_ = false;
};

// The scheme of `url` in lower case, or "" when it does not parse.
std::string schemeOf(const std::string& url) {
  std::unique_ptr<CURLU, UrlFree> handle(curl_url());
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return {};
  char* scheme = nullptr;
  if (curl_url_get(handle.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK || !scheme) return {};
  std::string out = scheme;
  curl_free(scheme);
  return out;
}

Result<Response, PlatformError> perform(const Request& request, curl_write_callback write,
                                        void* sink, const bool* stoppedOnPurpose = nullptr) {
  globalInit();
  const std::string scheme = schemeOf(request.url);
  if (scheme.empty()) return unexpected(PlatformError{"unsupported URL: " + request.url});
  if (scheme != "http" && scheme != "https") return Response{false, 0};

  std::unique_ptr<CURL, EasyFree> easy(curl_easy_init());
  if (!easy) return unexpected(PlatformError{"cannot start a URL transfer"});
  std::unique_ptr<curl_slist, ListFree> headers;
  for (const auto& header : request.headers) {
    headers.reset(curl_slist_append(headers.release(), header.c_str()));
  }
  char error_text[CURL_ERROR_SIZE] = {};
  CURL* c = easy.get();
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 16L);
  IdleWatch idle(request.idleTimeout);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.idleTimeout.count()));
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &IdleWatch::progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &idle);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &IdleWatch::header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &idle);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, write);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, sink);
  if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  if (!request.certificateAuthorityFile.empty()) {
    curl_easy_setopt(c, CURLOPT_CAINFO, request.certificateAuthorityFile.c_str());
  }

  const CURLcode code = curl_easy_perform(c);
  const bool stopped = code == CURLE_WRITE_ERROR && stoppedOnPurpose && *stoppedOnPurpose;
  if (code != CURLE_OK && !stopped) {
    std::string text = error_text[0] != '\0' ? error_text : curl_easy_strerror(code);
    if (code == CURLE_ABORTED_BY_CALLBACK && idle.timedOut()) text = idle.description();
    long redirects = 0;
    curl_easy_getinfo(c, CURLINFO_REDIRECT_COUNT, &redirects);
    if (code == CURLE_UNSUPPORTED_PROTOCOL && redirects > 0) {
      char* next = nullptr;
      curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &next);
      text = "refused redirect to a location that is not https: " + std::string(next ? next : "");
    }
    return unexpected(PlatformError{text});
  }
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  return Response{true, status};
}

}  // namespace

Result<Response, PlatformError> get(const Request& request, std::string& body,
                                    std::size_t bodyLimit) {
  TextSink sink{body, bodyLimit};
  return perform(request, toString, &sink, &sink.overLimit);
}

Result<Response, PlatformError> get(const Request& request, std::FILE* file) {
  return perform(request, toFile, file);
}

std::string withQuery(const std::string& url, const std::string& query) {
  globalInit();
  std::unique_ptr<CURLU, UrlFree> handle(curl_url());
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK ||
      curl_url_set(handle.get(), CURLUPART_QUERY, query.c_str(), 0) != CURLUE_OK) {
    return url;
  }
  char* rebuilt = nullptr;
  if (curl_url_get(handle.get(), CURLUPART_URL, &rebuilt, 0) != CURLUE_OK || !rebuilt) return url;
  std::string out = rebuilt;
  curl_free(rebuilt);
  return out;
}

}  // namespace orvane::vivo_core::http
