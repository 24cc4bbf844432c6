// Termination requests (Ctrl+C, a service manager's stop) for programs without a window.
#pragma once

#include <functional>
#include <memory>
#include <thread>

#include "internal/base/result.h"

namespace tavix::platform {

// Keeps the termination requests (on Linux SIGINT and SIGTERM; on Windows Ctrl+C, Ctrl+Break,
// closing the console, logging off and shutting down) from ending the process so that a
// TerminationWatch can take them. Call before starting any thread (threads inherit the setting).
void BlockTerminationSignals();

// Calls on_signal, on a thread of its own, each time a termination request arrives, until the
// watch is destroyed. The destructor stops and joins that thread, so on_signal never runs after it: the
// watch must not outlive what on_signal touches. Needs BlockTerminationSignals first.
class TerminationWatch {
 public:
  static Result<std::unique_ptr<TerminationWatch>> Start(std::function<void()> on_signal);
  ~TerminationWatch();
  TerminationWatch(const TerminationWatch&) = delete;
  TerminationWatch& operator=(const TerminationWatch&) = delete;

 private:
  struct State;  // what the system delivers the requests through
  explicit TerminationWatch(std::unique_ptr<State> state);
  void Watch(const std::function<void()>& on_signal);

  std::unique_ptr<State> state_;
  std::thread thread_;
};

}  // namespace tavix::platform
