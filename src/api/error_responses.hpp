// The common answer to an unexpected failure of an operation.
#pragma once

#include <string_view>

#include "common/error.hpp"
#include "vivo/response.hpp"

namespace orvane::api {

inline constexpr std::string_view INTERNAL_ERROR_MESSAGE = "服务器错误";
inline constexpr std::string_view INTERNAL_ERROR_CONTENT_TYPE = "application/json; charset=utf-8";
// The store did not answer for the moment (busy, locked, failing I/O): the
// client may try again. The caller check that cannot read its credential
// answers so too, never 401.
inline constexpr std::string_view STORE_UNAVAILABLE_MESSAGE = "服务器暂时无法访问数据，请稍后重试";
// The disk has no room for what the request would write.
inline constexpr std::string_view NO_SPACE_MESSAGE = "服务器磁盘空间不足，无法保存数据";

// Logs "request failed" at ERROR with the error's long form (its causes
// included) and answers by the error's kind: 503 {"error":
// STORE_UNAVAILABLE_MESSAGE} when the store could not be reached, 507
// {"error": NO_SPACE_MESSAGE} when the disk is full, else 500
// {"error":"服务器错误"}. The client never sees the error's text.
Result<vivo::HttpResponse> internal_error_answer(const Error& error, std::string_view span = {});

}  // namespace orvane::api
