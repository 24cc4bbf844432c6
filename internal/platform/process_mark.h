// Marks that name a running process so that another process can later tell whether it still
// runs: what a process leaves behind while it works (temporary folders, containers) carries its
// mark, and whatever outlives a process that is gone can be cleared away.
#pragma once

#include <string>
#include <string_view>

#include "internal/base/result.h"

namespace tavix::platform {

// This process's mark: lower-case letters, digits and dots, at most 64 characters. A mark tells
// apart a reused process id, and the system and process namespace it was made in.
std::string CurrentProcessMark();

enum class MarkedProcess {
  kRunning,
  kGone,
  // Made on another system, boot or process namespace, or unreadable: the process may run.
  kUnknown,
};
MarkedProcess MarkedProcessState(std::string_view mark);

}  // namespace tavix::platform
