#include "vivo/router.hpp"

namespace orvane::vivo {

void add_security_headers(HttpResponse& response) {
  response.set_header("x-content-type-options", "nosniff");
  response.set_header("referrer-policy", "no-referrer");
  response.set_header("x-frame-options", "DENY");
  response.set_header("content-security-policy",
                      "default-src 'self'; img-src 'self' data: blob:; style-src 'self'; "
                      "script-src 'self'; connect-src 'self'");
}

}  // namespace orvane::vivo
