// Control over the running process itself: its environment and an immediate stop.
#pragma once

#include <string>
#include <vector>

#include "internal/base/result.h"

namespace tavix::platform {

// Ends the process at once: no destructors, no exit handlers, no buffered output flushed.
[[noreturn]] void ExitNow(int code);

// The program's arguments after its name, in UTF-8: on Windows read from the system's own (wide)
// command line, elsewhere argv as given.
std::vector<std::string> ProgramArguments(int argc, char** argv);

// Sets (or, with an empty value, removes) a variable of this process's environment. Not
// thread-safe: for program start-up and test fixtures only.
Status SetEnv(const std::string& name, const std::string& value);

}  // namespace tavix::platform
