// The operation table: one row per operation (its method, path, credentials,
// validation rules and `VivoApi` method), each bound to the common steps of
// an operation (extraction, caller, validation, the method, the answer).
#pragma once

#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "vivo/router.hpp"

namespace orvane::vivo {

// The credentials an operation reads, in the order they are looked up.
enum Credential : unsigned {
  pair_cookie = 1,   // cookie "orvane_pair"
  admin_cookie = 2,  // cookie "orvane_admin"
  bearer = 4,        // header "authorization"
};
inline constexpr unsigned NO_CREDENTIAL = 0;
inline constexpr unsigned ANY_CREDENTIAL = pair_cookie | admin_cookie | bearer;

// Runs one operation on a request whose path matched; `raw_params` are the
// path segments bound to the route's {name} segments, still encoded.
using OperationHandler = std::function<boost::asio::awaitable<HttpResponse>(
    const RouterOptions& options, Request& request,
    const std::vector<std::string_view>& raw_params)>;

struct Operation {
  std::string_view id;
  HttpMethod method;
  std::string_view path;
  unsigned credentials;
  OperationHandler handler;
};

// The 36 operations in the order of the route table.
std::span<const Operation> operations();

}  // namespace orvane::vivo
