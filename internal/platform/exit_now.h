// Ends the process at once: no destructors, no exit handlers, no buffered output flushed.
#pragma once

namespace tavix::platform {

[[noreturn]] void ExitNow(int code);

}  // namespace tavix::platform
