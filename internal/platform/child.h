// A long-running child program that the caller talks to while it runs (test fixtures, benchmarks,
// servers started for a session). Short, bounded runs use RunProcess instead.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/result.h"

namespace tavix::platform {

class ChildProcess {
 public:
  enum class Signal { kInterrupt, kTerminate, kKill };

  // Starts program (a path, or a name on PATH) with args; standard output is piped to the caller,
  // standard error is inherited. env empty means our environment.
  static Result<std::unique_ptr<ChildProcess>> Start(const std::string& program,
                                                     const std::vector<std::string>& args,
                                                     const std::vector<std::string>& env = {});
  ~ChildProcess();  // kills and reaps a child that still runs
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Reads one line of standard output (without its line feed), waiting at most timeout.
  Result<std::string> ReadLine(Clock::duration timeout);
  Status Send(Signal signal);
  // Waits at most timeout for the exit; the exit code, or 128 + signal number.
  Result<int> Wait(Clock::duration timeout);
  // The most memory the program has had resident so far, in bytes.
  Result<size_t> PeakResidentBytes() const;
  // The child's mark (see process_mark.h), while it runs.
  Result<std::string> Mark() const;

  // The child as the system knows it (child_linux.h, child_win.h).
  struct State;
  const State& SystemState() const { return *state_; }

 private:
  explicit ChildProcess(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
  std::string buffered_;
};

}  // namespace tavix::platform
