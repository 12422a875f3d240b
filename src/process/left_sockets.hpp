// The sockets that a converter held by Landlock alone leaves in the shared
// /tmp (internal to the runner): it may make its single-instance socket there
// but remove no file, so the runner watches what is made there while the
// converter runs and removes what it left once it has ended.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace orvane::process::detail {

// What is made in one folder from the watch's start on. `fd` is the
// watch's descriptor, owned by whoever holds the watch until it is swept;
// -1: nothing is watched.
struct SocketWatch {
  int fd = -1;
  std::filesystem::path folder;
  // What orvane-confine reported of the converter (confine/report.hpp), which
  // names the sockets that the converter's binds made: as read so far, and
  // the report's descriptor (owned; -1: none) where the rest is still to be
  // read once the converter is gone.
  std::string report;
  int report_fd = -1;
};

// Starts watching `folder`; nothing is watched where it cannot be.
SocketWatch watch_for_left_sockets(const std::filesystem::path& folder);

// Removes the Unix sockets made in the folder since the watch began that the
// converter's binds made (as its report says), that belong to this user and
// on which nobody listens, and closes the watch. Another's socket stays, and
// one that someone listens on. Call once the converter is gone. Gives how
// many were removed.
std::size_t sweep_left_sockets(const SocketWatch& watch);

}  // namespace orvane::process::detail
