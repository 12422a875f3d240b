// Whether a Unix socket left in a folder is still in use: shared by
// orvane-confine and the command runner, which both remove the sockets that a
// confined program left where it may not remove them itself.
#pragma once

#include <string>

namespace orvane::confine {

// Nobody listens on the Unix socket at `path` any more: a connection to it is
// refused. False for a socket that answers, and for anything else.
bool nobody_listens(const std::string& path);

}  // namespace orvane::confine
