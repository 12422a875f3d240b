// OrvaneVivoUpdater: started by the manager app to check and stage (prepare) or to swap in and
// relaunch (install) a new version of itself.
#include <iostream>
#include <string>
#include <vector>

#include "OrvaneVivoUpdater/UpdaterEntry.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> words(argv + (argc > 0 ? 1 : 0), argv + argc);
  const auto platform = orvane::vivo_updater::UpdaterPlatform::system();
  return orvane::vivo_updater::runUpdater(words, platform, std::cerr);
}
