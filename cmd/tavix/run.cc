/*
 * Reads the arguments and prints the usage for a line that cannot be read (status 2) or for help
 * (status 0); otherwise it makes the named folder, or the current one when none is given, absolute
 * and runs PrepareNPM, writing each progress step to err and, on success, the volume name alone to
 * out.
 */
#include "cmd/tavix/run.h"

#include "cmd/tavix/command_line.h"
#include "cmd/tavix/prepare_npm.h"
#include "internal/platform/fs.h"

namespace tavix::cli {

int Run(const Context& ctx, const std::vector<std::string>& args, std::ostream& out,
        std::ostream& err) {
  auto line = ParseCommandLine(args);
  if (!line.ok()) {
    err << "tavix: " << line.error().Message() << "\n\n" << kUsage;
    return 2;
  }
  if (line->command == CommandLine::Command::kHelp) {
    out << kUsage;
    return 0;
  }
  auto folder = platform::AbsolutePath(line->folder.empty() ? "." : line->folder);
  if (!folder.ok()) {
    err << "tavix: " << folder.error().Message() << "\n";
    return 1;
  }
  auto volume = PrepareNPM(ctx, *folder, [&err](std::string_view step) {
    // Flushed so each step shows as it starts, before the long work it announces.
    err << step << "...\n" << std::flush;
  });
  if (!volume.ok()) {
    err << "tavix: " << volume.error().Message() << "\n";
    return 1;
  }
  err << "Prepared. Verification with the npm profile now finds the dependencies.\n";
  out << *volume << "\n";
  return 0;
}

}  // namespace tavix::cli
