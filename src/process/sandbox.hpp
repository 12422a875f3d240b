// How this machine holds the children that open clients' documents: what a
// probe found once per process, and the words the server logs when it finds
// less than the full sandbox.
//
// With the sandbox, a confined child runs under bubblewrap (user, pid, ipc,
// uts, cgroup and network namespaces of its own, a host name of its own, no
// capabilities, a read-only view of the system's programs and libraries (and
// fonts, for a converter), its own /proc and /tmp, its work folder the only
// writable place, ended with the thread that started it), and inside it
// orvane-confine adds Landlock as a second wall. Without it, orvane-confine
// alone holds the child with Landlock: file rules for the same view and,
// where the kernel has them, no TCP, no abstract Unix sockets and no signals
// outside; in the shared /tmp a converter may only make sockets (it removes
// its own through orvane-confine, the runner what it left). Without Landlock
// either, only the memory cap and an environment of its own remain.
#pragma once

#include <optional>
#include <string>

namespace orvane::process {

enum class ConfinementWall {
  sandbox,   // bubblewrap, with Landlock inside
  landlock,  // Landlock alone
  none,      // the memory cap and its own environment only
};

struct SandboxSupport {
  ConfinementWall wall = ConfinementWall::none;
  // Landlock refuses TCP (binding and connecting) on this kernel.
  bool tcp_rules = false;
  // Why the sandbox cannot be built, in the words of what refused it; ""
  // with the sandbox.
  std::string missing;
};

// What this machine offers, probed on first use (blocking: it starts
// bubblewrap once) and kept for the life of the process.
const SandboxSupport& sandbox_support();

// The WARN line that the server logs at its start when `support` is less than
// the sandbox: what it falls back to. None with the sandbox.
std::optional<std::string> sandbox_fallback_text(const SandboxSupport& support);

}  // namespace orvane::process
