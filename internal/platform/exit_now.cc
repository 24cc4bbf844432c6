/*
 * Wraps POSIX _exit, which hands the code straight to the system.
 */
#include "internal/platform/exit_now.h"

#include <unistd.h>

namespace tavix::platform {

void ExitNow(int code) { _exit(code); }

}  // namespace tavix::platform
