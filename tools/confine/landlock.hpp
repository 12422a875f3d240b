// Holding the running process, and every program it starts afterwards, to a
// set of files with Landlock, and keeping it off TCP, off abstract Unix
// sockets and off signalling other processes where the kernel can.
#pragma once

#include <string>
#include <vector>

namespace orvane::confine {

// What the process may still reach once restricted.
struct FileView {
  // Read and execute, beneath each (a file: that file).
  std::vector<std::string> readable;
  // Everything a file system allows, beneath each.
  std::vector<std::string> writable;
  // Making Unix sockets only, beneath each (nothing read, written or
  // removed): where a program makes the socket of its single instance. It
  // removes the sockets it made there through the keeper
  // (socket_keeper.hpp).
  std::vector<std::string> sockets;
};

// The kernel's Landlock ABI version; 0 where the kernel has no Landlock.
int landlock_abi();

// Restricts this process to `view` for good: files and folders outside it can
// be neither read nor written nor executed; from ABI 4 on, no TCP port can be
// bound or connected to; from ABI 6 on, no abstract Unix socket made outside
// the restriction can be connected to and no process outside it signalled. A
// path that does not exist is left out.
// Without Landlock nothing changes. Gives "" or why it failed.
std::string restrict_self(const FileView& view);

}  // namespace orvane::confine
