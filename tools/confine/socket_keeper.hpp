// Removing, on behalf of a program held by Landlock, the Unix sockets it made
// in a folder shared with others (the server's /tmp, where LibreOffice must
// make its single-instance socket): Landlock lets it make sockets there but
// remove nothing, since a right to remove holds for every file beneath. The
// program's removals and binds are routed to the process that waits for it
// (seccomp's user notification), which removes a socket there only when the
// program's own bind made it (nothing was at its path before) and nobody
// listens on it any more, and lets every other call go on to the kernel and
// its Landlock rules. A bind over another process's socket fails, and gives
// the program no right to remove that socket.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace orvane::confine {

// In the program's own process, once Landlock holds it and before its exec:
// routes its removals and binds, and those of whatever it starts, to the
// keeper. Gives the descriptor that the keeper answers on, or -1 where the
// kernel cannot route them (then Landlock alone decides).
int route_socket_calls();

// Sends `fd` over the Unix socket `channel`; false when it could not.
bool send_descriptor(int channel, int fd);

// The descriptor sent over `channel`, or -1 (none was sent).
int receive_descriptor(int channel);

class SocketKeeper {
 public:
  // Answers the calls routed on `listener` for sockets in `folders`
  // (absolute paths without a trailing "/"); tells `on_bound` of each socket
  // that it records as the program's.
  SocketKeeper(int listener, std::vector<std::string> folders,
               std::function<void(const std::string&)> on_bound);
  ~SocketKeeper();
  SocketKeeper(const SocketKeeper&) = delete;
  SocketKeeper& operator=(const SocketKeeper&) = delete;

  // The descriptor to wait on; -1 once no routed call can come any more.
  int fd() const { return listener_; }

  // Answers the call that waits (call when fd() is readable).
  void answer_one();

  // How many sockets were removed on the program's behalf.
  std::size_t removed() const { return removed_; }

 private:
  // The socket at `path` may be removed for the program: it lies in one of
  // the folders, the program's bind made it, it is this user's and dead.
  bool removable(const std::string& path) const;

  int listener_;
  std::vector<std::string> folders_;
  std::function<void(const std::string&)> on_bound_;
  std::vector<std::string> bound_;
  std::size_t removed_ = 0;
  std::vector<unsigned char> request_;
  std::vector<unsigned char> response_;
};

}  // namespace orvane::confine
