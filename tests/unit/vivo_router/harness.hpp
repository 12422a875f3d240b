// Running the router in-process: an in-memory request body and a helper
// that drives one coroutine to its end.
#pragma once

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include "unit/vivo_router/fake_vivo_api.hpp"
#include "vivo/router.hpp"

namespace orvane::vivo::testing {

// A body held in memory, handed out `piece` bytes at a time. With `fail`,
// the source reports an error once the text is used up (a lost connection).
class StringBody : public BodySource {
 public:
  explicit StringBody(std::string text, std::size_t piece = 1 << 16, bool declare_length = true)
      : text_(std::move(text)), piece_(piece), declare_(declare_length) {}

  std::optional<std::uint64_t> content_length() const override {
    if (declared) return declared;
    if (!declare_) return std::nullopt;
    return text_.size();
  }
  boost::asio::awaitable<Result<std::string_view>> read_some() override {
    ++reads;
    if (pos_ >= text_.size()) {
      if (fail) co_return Error("connection lost");
      co_return std::string_view();
    }
    std::size_t n = std::min(piece_, text_.size() - pos_);
    std::string_view out(text_.data() + pos_, n);
    pos_ += n;
    co_return out;
  }

  std::optional<std::uint64_t> declared;  // a declared length other than the text's
  bool fail = false;
  int reads = 0;

 private:
  std::string text_;
  std::size_t pos_ = 0;
  std::size_t piece_;
  bool declare_;
};

// Runs `task` on a fresh io_context until it completes.
template <class T>
T run(boost::asio::awaitable<T> task) {
  boost::asio::io_context io;
  auto future = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
  io.run();
  return future.get();
}

// A router over a FakeVivoApi with a small blocking pool.
struct RouterFixture {
  std::shared_ptr<FakeVivoApi> api = std::make_shared<FakeVivoApi>();
  boost::asio::thread_pool pool{2};
  std::shared_ptr<const Router> router;
  std::vector<std::string> fallback_targets;

  explicit RouterFixture(std::size_t json_limit = JSON_BODY_LIMIT) {
    RouterOptions options;
    options.api = api;
    options.blocking = pool.get_executor();
    options.json_body_limit = json_limit;
    options.fallback = [this](std::string_view target) {
      fallback_targets.emplace_back(target);
      return HttpResponse::text(404, "Not Found");
    };
    router = build_router(std::move(options));
  }
  ~RouterFixture() { pool.join(); }

  // Sends one request; `headers` are "name: value" pairs.
  HttpResponse send(HttpMethod method, std::string target,
                    std::vector<std::pair<std::string, std::string>> headers = {},
                    BodySource* body = nullptr, bool with_host = true) {
    StringBody empty("");
    Request request;
    request.method = method;
    request.method_text = std::string(method_name(method));
    request.target = std::move(target);
    if (with_host) request.headers.add("Host", "127.0.0.1:6176");
    for (auto& [n, v] : headers) request.headers.add(n, v);
    request.body = body ? body : &empty;
    return run(router->handle(request));
  }
};

}  // namespace orvane::vivo::testing
