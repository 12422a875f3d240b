// orvane-edge-server: the local print service.
#include <string>
#include <vector>

#include "main/run_server.hpp"

// Passes run_server the arguments after the program name, if there is one, and turns an error into
// exit code 1.
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  auto status = orvane::startup::run_server(args);
  if (!status) {
    orvane::startup::report_startup_error(status.error());
    return 1;
  }
  return 0;
}
