// The tavix program's command line: which command runs, and on what.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"

namespace tavix::cli {

inline constexpr std::string_view kUsage =
    "usage: tavix prepare npm [FOLDER]\n"
    "\n"
    "  prepare npm   installs the locked dependencies of the npm project in FOLDER (the current\n"
    "                folder when none is given) into the Docker volume its npm verification\n"
    "                mounts, and prints the volume's name\n";

struct CommandLine {
  enum class Command { kHelp, kPrepareNPM };
  Command command = Command::kHelp;
  std::string folder;  // as given; empty means the current folder
};

// Reads the arguments after the program name; an unknown command or a surplus argument is an
// error that the caller shows with the usage.
Result<CommandLine> ParseCommandLine(const std::vector<std::string>& args);

}  // namespace tavix::cli
