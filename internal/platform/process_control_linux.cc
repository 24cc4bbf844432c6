// Process control on POSIX systems.
#include "internal/platform/process_control.h"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "internal/base/format.h"

namespace tavix::platform {

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  // With argc 0 the range is empty; otherwise argv[0], the program's name, is skipped, so {"tool",
  // "-v"} gives {"-v"}.
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

void ExitNow(int code) { _exit(code); }

Status SetEnv(const std::string& name, const std::string& value) {
  // An empty value unsets the variable; otherwise the final 1 replaces any value already set.
  int rc = value.empty() ? ::unsetenv(name.c_str()) : ::setenv(name.c_str(), value.c_str(), 1);
  if (rc != 0) return Errorf("setenv %s: %s", name, std::strerror(errno));
  return OkStatus();
}

}  // namespace tavix::platform
