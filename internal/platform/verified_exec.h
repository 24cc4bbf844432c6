// Running a program from a file that is already open, so that the bytes that were checked are the
// bytes that run.
#pragma once

#include <string>
#include <vector>

#include "internal/base/result.h"
#include "internal/platform/file.h"

namespace tavix::platform {

// How a child ended: with an exit status, or ended by a signal (no exit status).
struct ChildEnd {
  bool signaled = false;
  int exit_code = 0;  // when !signaled
  int signal = 0;     // when signaled
};

// Runs the program held open in file (opened close-on-exec, named by its path) as a child and waits for it to end. The child gets args
// after its name (which is the file's path), and our environment, working folder and standard
// input, output and error; no other open file reaches it. While the child runs, SIGINT and SIGTERM
// do not end this process: one sent to this process alone is passed on to the child, and one sent
// to the whole process group (a terminal's interrupt) has reached the child already. The
// interception ends with the child. Fails only when the child could not be started.
// The signals are held back in the calling thread only: a program using this must have no other
// thread that could take SIGINT or SIGTERM in the meantime (the launcher has one thread).
//
// The file must be a compiled program: its handle is close-on-exec, which the system allows for a
// binary but not for an interpreter script, whose interpreter would need to reopen it.
Result<ChildEnd> RunOpenExecutable(const File& file, const std::vector<std::string>& args);

}  // namespace tavix::platform
