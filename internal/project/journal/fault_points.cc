// Test-build crash points.
#include "internal/project/journal/fault_points.h"

#if TAVIX_FAULT_POINTS
#include "internal/platform/process.h"
#include "internal/platform/process_control.h"

namespace tavix::project {
namespace {

// Held in a function-local static so it is built at first use; it stays empty, and is skipped,
// until a test sets it.
std::function<void(std::string_view)>& Hook() {
  static std::function<void(std::string_view)> hook;
  return hook;
}

}  // namespace

void faultPoint(std::string_view name) {
  if (Hook()) Hook()(name);
  // Read from the environment once, at the first fault point reached.
  static const std::string selected = platform::GetEnv("TAVIX_FAULT_POINT");
  if (!selected.empty() && selected == name) platform::ExitNow(kFaultPointExitCode);
}

void setFaultHook(std::function<void(std::string_view name)> hook) { Hook() = std::move(hook); }

}  // namespace tavix::project
#endif
