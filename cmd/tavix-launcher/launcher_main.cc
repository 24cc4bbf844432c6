// TavixStudioLauncher's entry point.
#include <string>
#include <vector>

#include "cmd/tavix-launcher/launch.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return tavix::launcher::finishLaunch(tavix::launcher::launch(args));
}
