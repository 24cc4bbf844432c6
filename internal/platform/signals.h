// Termination requests (Ctrl+C, a service manager's stop) for programs without a window.
#pragma once

namespace tavix::platform {

// Keeps SIGINT and SIGTERM from ending the process so that WaitForTerminationSignal can take
// them. Call before starting any thread (threads inherit the setting).
void BlockTerminationSignals();

// Blocks until SIGINT or SIGTERM arrives; returns the signal number.
int WaitForTerminationSignal();

}  // namespace tavix::platform
