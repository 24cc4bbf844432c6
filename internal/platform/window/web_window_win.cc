// The window on Windows: the system's web view cannot be embedded in this build, so the program
// serves its page on loopback and opens it in a browser's app window instead (cmd/desktop).
#include "internal/platform/window/web_window.h"

namespace tavix::platform {

bool EmbeddedWebViewAvailable() { return false; }

Status RunWebWindow(const WebWindowSettings& settings, const ShellHost& host) {
  return Error("this build has no embedded web view");
}

}  // namespace tavix::platform
