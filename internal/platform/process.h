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
  std::string stdinData;  // written to standard input, which is then closed
  enum class Stderr { kDiscard, kMerge, kSeparate };
  Stderr stderrMode = Stderr::kDiscard;
  size_t outputCap = 1 << 20;  // bytes of output kept (per stream); more ends the process
  // Output past the cap is read and dropped instead, and the process runs on undisturbed.
  bool keepRunningOverCap = false;
  std::optional<Clock::duration> timeout;  // in addition to the context's deadline
  // After a kill, how long output is still awaited before the pipes are abandoned.
  Clock::duration killDrain = std::chrono::seconds(2);
  // Called on the calling thread with each piece of kept standard output (with standard error
  // when merged) as it arrives, so a long run can be watched; never with bytes past outputCap.
  std::function<void(std::string_view)> onOutput;
};

struct ProcessResult {
  int exitCode = 0;           // the exit status; 128 + signal number when killed by a signal
  std::string output;         // standard output (and error when merged), at most outputCap bytes
  std::string errorOutput;    // standard error when kept separately
  bool overCap = false;       // more than outputCap bytes arrived; the process was killed
                              // (unless keepRunningOverCap)
  bool timedOut = false;      // the time limit or the context's deadline ended it
  bool canceled = false;      // the context was cancelled
};

// Runs the program to completion. Fails only when it cannot be started (program not found, no
// pipe, working folder missing, context already ended); a non-zero exit, a kill or the cap is
// reported in the result. When the context ends, the time limit passes or the cap is passed the
// process group is killed and drained for at most killDrain. When the program exits, whatever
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
