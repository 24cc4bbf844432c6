// The Linux side of a ChildProcess, for Linux-only tools such as the benchmarks' memory figures.
#pragma once

#include <sys/types.h>

#include "internal/platform/child.h"

namespace tavix::platform {

struct ChildProcess::State {
  pid_t pid = -1;
  int out_fd = -1;  // the read end of the child's standard output
  bool reaped = false;
  int status = 0;   // as waitpid reports it, once reaped
};

// The mark of another running process of this system, by its id.
Result<std::string> ProcessMark(pid_t pid);

}  // namespace tavix::platform
