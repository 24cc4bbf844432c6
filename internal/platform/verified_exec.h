// Running a program from a sealed copy of its file, so that the bytes that were checked are the
// bytes that run.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "internal/base/result.h"
#include "internal/platform/file.h"

namespace tavix::platform {

// How a child ended: with an exit status, or ended by a signal (no exit status).
struct ChildEnd {
  bool signaled = false;
  int exitCode = 0;   // when !signaled
  int signal = 0;     // when signaled
};

// A copy of the program in file that nothing can change any more: held in memory and sealed
// against writing, shrinking and growing, so that its bytes can be checked and then run. A
// program file, by contrast, can be rewritten in place between the check and the start. Copies
// from file's current position to its end or to limit bytes, whichever comes first: a caller
// that refuses larger programs passes its maximum plus one and looks at the copy's size. The
// copy is named like file, reads from its start and can be run exactly when file could be run
// by this process.
Result<File> SealedCopy(File& file, size_t limit);

// Runs the program held open in file (a SealedCopy, named by the program's path) as a child and
// waits for it to end. The child gets args after its name (which is the file's path), and our
// environment, working folder and standard input, output and error; no other open file reaches
// it, except that a script (a file starting with "#!") keeps its own handle, through which its
// interpreter reads it. Fails only when the child could not be started.
//
// While the child runs, an interrupt or a termination request (SIGINT, SIGTERM) does not end this
// process: one sent to this process alone is passed on to the child, and one sent to the whole
// process group (a terminal's interrupt) has reached the child already. The interception ends
// with the child. It holds the requests back in the calling thread only: a program using this
// must have no other thread that could take them in the meantime (the launcher has one thread).
Result<ChildEnd> RunOpenExecutable(const File& file, const std::vector<std::string>& args);

// Stops this process until another one lets it continue, as a debugger would; for test builds
// that need to act at a chosen step of a launch.
void StopUntilContinued();

}  // namespace tavix::platform
