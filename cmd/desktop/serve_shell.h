// The browser shell: the workbench served on loopback for headless use and browser tests.
#pragma once

#include <functional>
#include <string>

#include "cmd/desktop/bridge.h"
#include "cmd/desktop/desktop.h"

namespace tavix::desktop {

struct ServeOptions {
  std::string listen = "127.0.0.1:0";  // loopback only; port 0 picks a free one
  // Called once the shell listens, with the page address to open (it carries the token).
  std::function<void(const std::string& address)> on_ready;
};

// Runs until a termination signal (SIGINT or SIGTERM) or Stop(). Returns the process exit code.
class ServeShell {
 public:
  ServeShell(Desktop& desktop, const BridgeTable& table);
  ~ServeShell();
  ServeShell(const ServeShell&) = delete;
  ServeShell& operator=(const ServeShell&) = delete;

  // Serves until Stop() is called; runs Desktop.start before and Desktop.shutdown after.
  Status Run(const ServeOptions& options);
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavix::desktop
