// TavixStudioLauncher's entry point.
#include <string>
#include <vector>

#include "cmd/tavix-launcher/launch.h"
#include "internal/platform/process_control.h"

// The arguments after the program name go to launch, and finishLaunch turns its outcome into the
// process exit code.
int main(int argc, char** argv) {
  std::vector<std::string> args = tavix::platform::ProgramArguments(argc, argv);
  return tavix::launcher::finishLaunch(tavix::launcher::launch(args));
}
