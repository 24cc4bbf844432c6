// Child processes: started from the search path, bounded in time and output, killed with their
// whole process group when their context ends.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/result.h"

namespace tavix::platform {

struct ProcessSpec {
  std::string program;              // a name found on PATH, or a path
  std::vector<std::string> args;    // arguments after the program name
  std::string dir;                  // working folder; empty keeps ours
  // The exact environment ("NAME=value"). Empty means an empty environment, not ours: use
  // CurrentEnvironment() to pass ours on.
  std::vector<std::string> env;
  std::string stdin_data;           // written to standard input, which is then closed
  enum class Stderr { kDiscard, kMerge, kSeparate };
  Stderr stderr_mode = Stderr::kDiscard;
  size_t output_cap = 1 << 20;      // bytes of output kept (per stream); more ends the process
  // Output past the cap is read and dropped instead, and the process runs on undisturbed.
  bool keep_running_over_cap = false;
  std::optional<Clock::duration> timeout;  // in addition to the context's deadline
  // After a kill, how long output is still awaited before the pipes are abandoned.
  Clock::duration kill_drain = std::chrono::seconds(2);
  // Called on the calling thread with each piece of kept standard output (with standard error
  // when merged) as it arrives, so a long run can be watched; never with bytes past output_cap.
  std::function<void(std::string_view)> on_output;
};

struct ProcessResult {
  int exit_code = 0;          // the exit status; 128 + signal number when killed by a signal
  std::string output;         // standard output (and error when merged), at most output_cap bytes
  std::string error_output;   // standard error when kept separately
  bool over_cap = false;      // more than output_cap bytes arrived; the process was killed
                              // (unless keep_running_over_cap)
  bool timed_out = false;     // the time limit or the context's deadline ended it
  bool canceled = false;      // the context was cancelled
};

// Runs the program to completion. Fails only when it cannot be started (program not found, no
// pipe, working folder missing, context already ended); a non-zero exit, a kill or the cap is
// reported in the result. When the context ends, the time limit passes or the cap is passed the
// process group is killed and drained for at most kill_drain. When the program exits, whatever
// it left running in its process group is killed too, so nothing outlives the call.
Result<ProcessResult> RunProcess(const Context& ctx, const ProcessSpec& spec);

// The path of program on this process's search path (PATH). A name holding a "/" is checked as it
// is. Relative entries of PATH are ignored. The error reads
// `exec: "name": executable file not found in $PATH`.
Result<std::string> LookPath(const std::string& program);

// This process's environment as "NAME=value" entries.
std::vector<std::string> CurrentEnvironment();

// The value of one variable of this process's environment; empty when unset.
std::string GetEnv(const std::string& name);

}  // namespace tavix::platform
