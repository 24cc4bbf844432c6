// TavixStudioLauncher: checks the managed installation beside it and runs the verified
// application with its own arguments and standard handles.
#pragma once

#include <string>
#include <vector>

#include "internal/base/result.h"
#include "internal/release/managed_executable.h"

namespace tavix::launcher {

inline constexpr char kCaption[] = "Tavix Studio";

// Carried by the error of a child that ran and ended with a non-zero code (-1 when it was ended
// by a signal and so has no exit status). The launcher exits with that code and shows nothing.
struct ChildExitCode : ErrorDetail {
  int code = 0;
};

// Resolves the launcher's own path, checks the installation for the desktop product and runs the
// application with args (the launcher's arguments after its own name).
Status launch(const std::vector<std::string>& args);

// Runs the verified executable with args and waits for it. A non-zero exit is an error carrying
// ChildExitCode; a failure to start is an error without it.
Status runExecutable(const release::VerifiedExecutable& executable,
                     const std::vector<std::string>& args);

// Reports a launch failure to the user: a modal error message box (standard error when no
// display is available).
void showLaunchError(const std::string& message);

// The launcher's exit code for launch's result, showing the failure first when there is one to
// show.
int finishLaunch(const Status& result);

}  // namespace tavix::launcher
