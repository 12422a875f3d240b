// What every operation gets of its request besides its own parameters: who
// calls, the Host header, the cookies and the room for the descriptors it
// opens.
#pragma once

#include <optional>
#include <string>

#include "vivo/caller_identity.hpp"
#include "vivo/descriptor_room.hpp"
#include "vivo/http_types.hpp"

namespace orvane::vivo {

struct Call {
  // The caller the credentials name. The router establishes one before an
  // operation that accepts credentials runs (it refuses the request
  // otherwise); nothing for the operations that take none.
  std::optional<CallerIdentity> caller;
  std::string host;  // the Host header's text, a URI authority
  CookieJar cookies;
  // Where the descriptors the request opens beside its connection are
  // counted; none when nothing counts them.
  DescriptorRoom* descriptors = nullptr;
};

}  // namespace orvane::vivo
