// The server's router: every API operation over the application state, with
// the embedded web interface as the fallback.
#pragma once

#include <memory>

#include "api/app_state.hpp"
#include "vivo/router.hpp"

namespace orvane::api {

std::shared_ptr<const vivo::Router> build_router(std::shared_ptr<AppState> state);

// The embedded web interface as an HTTP answer for a request target.
vivo::HttpResponse web_interface_response(std::string_view target);

}  // namespace orvane::api
