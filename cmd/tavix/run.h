// Runs one tavix command line and says what became of it.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "internal/base/context.h"

namespace tavix::cli {

// Runs the command the arguments name, writing its result to out and progress and errors to
// err; returns the exit status (0 done, 1 failed, 2 a command line that could not be read).
int Run(const Context& ctx, const std::vector<std::string>& args, std::ostream& out,
        std::ostream& err);

}  // namespace tavix::cli
