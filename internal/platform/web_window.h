// The desktop window: the system web view hosting the embedded page.
#pragma once

#include "internal/base/result.h"
#include "internal/platform/shell_host.h"

namespace tavix::platform {

struct WebWindowSettings {
  std::string title;
  int width = 0, height = 0;
  int minWidth = 0, minHeight = 0;
  unsigned char background[4] = {0, 0, 0, 255};  // red, green, blue, alpha
  bool darkTheme = true;
  bool contextMenu = false;
};

// Runs the window until it is closed, following the life of a shell (shell_host.h): page calls
// run on threads of their own, and all of them have ended when this returns. Fails when no
// display is available.
Status RunWebWindow(const WebWindowSettings& settings, const ShellHost& host);

}  // namespace tavix::platform
