// The browser shell: the workbench served on loopback for headless use and browser tests.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <memory>
#include <string>

#include "internal/base/result.h"
#include "internal/platform/shell_host.h"

namespace tavix::desktop {

struct ServeOptions {
  std::string listen = "127.0.0.1:0";  // loopback only; port 0 picks a free one
  // Called once the shell listens, with the page address to open (it carries the token).
  std::function<void(const std::string& address)> on_ready;
  // When set, the shell ends by itself once the pages that were open have all been closed for
  // this long (a page that reloads comes back well within it).
  std::optional<std::chrono::milliseconds> endAfterLastPage;
};

class ServeShell {
 public:
  explicit ServeShell(const platform::ShellHost& host);
  ~ServeShell();
  ServeShell(const ServeShell&) = delete;
  ServeShell& operator=(const ServeShell&) = delete;

  // Serves until Stop(), following the life of a shell (shell_host.h): when this returns, the
  // host was shut down and every worker has ended.
  Status Run(const ServeOptions& options);
  // Makes Run return: shuts the host down (so running operations end), then closes the listener
  // and every connection. Safe from any thread, before, during or after Run.
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The program's browser shell: serves until SIGINT or SIGTERM. Call before any thread starts.
Status RunServeShell(const platform::ShellHost& host, const ServeOptions& options);

}  // namespace tavix::desktop
