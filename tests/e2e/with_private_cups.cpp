// Runs one command beside a private CUPS scheduler: the scheduler starts first, CUPS_SERVER names
// it in the command's environment, and when the command ends everything it started (the server,
// the browser) is stopped with it.
//   e2e_with_private_cups PROGRAM [ARGS...]
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <exception>

#include "support/private_cups.hpp"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PROGRAM [ARGS...]\n", argv[0]);
    return 2;
  }
  try {
    orvane::testing::PrivateCups cups;
    const pid_t child = ::fork();
    if (child < 0) return 2;
    if (child == 0) {
      // A group of its own, so whatever the command leaves running can be stopped as a whole.
      ::setpgid(0, 0);
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      ::execvp(argv[1], argv + 1);
      std::perror("exec");
      ::_exit(127);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
    }
    ::kill(-child, SIGKILL);
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "private cupsd: %s\n", error.what());
    return 2;
  }
}
