// Crash points at the durable steps of an edit transaction, compiled only into test builds
// (TAVIX_FAULT_POINTS). A test names one step in TAVIX_FAULT_POINT and the process stops dead
// there, as if the machine had lost power or the program had been killed.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace tavix::project {

#if TAVIX_FAULT_POINTS
// Stops the process with exit code kFaultPointExitCode when name is the step selected by the
// environment, after running the hook (if any).
void faultPoint(std::string_view name);
// Lets a test program act at each step (for example, change a file behind the transaction's
// back). Not thread-safe; set it before any transaction runs.
void setFaultHook(std::function<void(std::string_view name)> hook);
#else
inline void faultPoint(std::string_view) {}
#endif

inline constexpr int kFaultPointExitCode = 86;

}  // namespace tavix::project
