/*
 * Wires the API implementation, the blocking pool's executor and the web asset lookup into the
 * options of one router.
 */
#include "api/router_setup.hpp"

#include "api/api_impl.hpp"
#include "web/web_assets.hpp"

namespace orvane::api {

vivo::HttpResponse web_interface_response(std::string_view target) {
  const web::WebResponse asset = web::serve_web_asset(target);
  return vivo::HttpResponse::borrowed(asset.status, asset.content_type, asset.cache_control,
                                      asset.body);
}

std::shared_ptr<const vivo::Router> build_router(std::shared_ptr<AppState> state) {
  vivo::RouterOptions options;
  // Must come before the next line, which moves `state` away and leaves it null.
  options.blocking = state->blocking_pool->get_executor();
  options.api = std::make_shared<ApiImpl>(std::move(state));
  options.fallback = web_interface_response;
  return vivo::build_router(std::move(options));
}

}  // namespace orvane::api
