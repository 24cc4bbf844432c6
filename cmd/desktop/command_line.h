// The program's command line.
#pragma once

#include <string>

#include "internal/base/result.h"

namespace tavix::desktop {

struct CommandLine {
  std::string project;                 // -project: the folder to open at start
  bool serve = false;                  // --serve: the browser shell instead of the window
  std::string listen = "127.0.0.1:0";  // --listen: the browser shell's loopback address
};

inline constexpr char kUsage[] =
    "usage: TavixStudio [-project DIR]\n"
    "       TavixStudio --serve [--listen 127.0.0.1:PORT] [-project DIR]\n"
    "  -project DIR    project directory to open\n"
    "  --serve         serve the workbench to a browser on loopback instead of opening a window\n"
    "  --listen ADDR   loopback address of the browser shell (default 127.0.0.1:0)\n";

// Options take one or two leading dashes, and a value either as the next argument or after "=".
Result<CommandLine> ParseCommandLine(int argc, const char* const* argv);

}  // namespace tavix::desktop
