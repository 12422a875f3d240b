// Holding the running process, and every program it starts afterwards, to a
// set of files with Landlock, and keeping it off TCP where the kernel can.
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
  // Making Unix sockets and removing files only, beneath each (nothing read
  // or written): where a program keeps the socket of its single instance.
  std::vector<std::string> sockets;
};

// The kernel's Landlock ABI version; 0 where the kernel has no Landlock.
int landlock_abi();

// Restricts this process to `view` for good: files and folders outside it can
// be neither read nor written nor executed, and, from ABI 4 on, no TCP port
// can be bound or connected to. A path that does not exist is left out.
// Without Landlock nothing changes. Gives "" or why it failed.
std::string restrict_self(const FileView& view);

}  // namespace orvane::confine
