// The common answer to an unexpected failure of an operation.
#pragma once

#include <string_view>

#include "common/error.hpp"
#include "vivo/response.hpp"

namespace orvane::api {

inline constexpr std::string_view INTERNAL_ERROR_MESSAGE = "服务器错误";
inline constexpr std::string_view INTERNAL_ERROR_CONTENT_TYPE = "application/json; charset=utf-8";

// Logs "request failed" at ERROR with the error's long form (its causes
// included) and answers 500 {"error":"服务器错误"}. The client never sees the
// error's text.
Result<vivo::HttpResponse> internal_error_answer(const Error& error, std::string_view span = {});

}  // namespace orvane::api
