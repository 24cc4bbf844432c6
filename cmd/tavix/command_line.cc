/*
 * Turns the arguments after the program name into a CommandLine: no arguments or a lone "help",
 * "--help" or "-h" give kHelp, and only "prepare npm" with at most one folder gives kPrepareNPM.
 * Any other shape is an error, and "help" followed by more arguments counts as an unknown command.
 */
#include "cmd/tavix/command_line.h"

#include "internal/base/format.h"

namespace tavix::cli {

Result<CommandLine> ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine line;
  if (args.empty() || (args.size() == 1 && (args[0] == "help" || args[0] == "--help" ||
                                            args[0] == "-h"))) {
    return line;
  }
  if (args[0] != "prepare") return Errorf("unknown command %q", args[0]);
  if (args.size() < 2) return Error("say what to prepare: tavix prepare npm [FOLDER]");
  if (args[1] != "npm") return Errorf("tavix prepare knows only npm, not %q", args[1]);
  if (args.size() > 3) return Error("tavix prepare npm takes at most one folder");
  line.command = CommandLine::Command::kPrepareNPM;
  // For example, {"prepare","npm","web"} sets folder to "web", while {"prepare","npm"} leaves it
  // empty, meaning the current folder.
  if (args.size() == 3) {
    // An option in place of the folder is a mistake, not a folder named "--something".
    if (!args[2].empty() && args[2][0] == '-') return Errorf("unknown option %q", args[2]);
    if (args[2].empty()) return Error("the folder name is empty");
    line.folder = args[2];
  }
  return line;
}

}  // namespace tavix::cli
