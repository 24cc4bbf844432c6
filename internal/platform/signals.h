// Termination requests (Ctrl+C, a service manager's stop) for programs without a window.
#pragma once

#include <functional>
#include <memory>
#include <thread>

#include "internal/base/result.h"

namespace tavix::platform {

// Keeps SIGINT and SIGTERM from ending the process so that a TerminationWatch can take them.
// Call before starting any thread (threads inherit the setting).
void BlockTerminationSignals();

// Calls on_signal, on a thread of its own, each time SIGINT or SIGTERM arrives, until the watch is
// destroyed. The destructor stops and joins that thread, so on_signal never runs after it: the
// watch must not outlive what on_signal touches. Needs BlockTerminationSignals first.
class TerminationWatch {
 public:
  static Result<std::unique_ptr<TerminationWatch>> Start(std::function<void()> on_signal);
  ~TerminationWatch();
  TerminationWatch(const TerminationWatch&) = delete;
  TerminationWatch& operator=(const TerminationWatch&) = delete;

 private:
  TerminationWatch(int signal_fd, int wake_fd) : signal_fd_(signal_fd), wake_fd_(wake_fd) {}
  void Watch(const std::function<void()>& on_signal);

  int signal_fd_;
  int wake_fd_;
  std::thread thread_;
};

}  // namespace tavix::platform
