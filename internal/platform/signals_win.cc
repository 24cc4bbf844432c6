// Termination requests on Windows: Ctrl+C, Ctrl+Break, closing the console, logging off and
// shutting down reach a console handler, which hands them to the watch.
#include <atomic>

#include "internal/platform/signals.h"
#include "internal/platform/sys_win.h"

namespace tavix::platform {
namespace {

// Counts requests not yet taken by a watch; made once, never closed.
HANDLE RequestSemaphore() {
  static HANDLE semaphore = ::CreateSemaphoreW(nullptr, 0, 1 << 20, nullptr);
  return semaphore;
}

BOOL WINAPI OnConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      ::ReleaseSemaphore(RequestSemaphore(), 1, nullptr);
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // The system ends the process when this returns: wait here while the program ends itself
      // cleanly (its exit ends this thread too), up to the system's own limit.
      ::ReleaseSemaphore(RequestSemaphore(), 1, nullptr);
      ::Sleep(INFINITE);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

struct TerminationWatch::State {
  sys::Handle wake;  // set once by the destructor
};

TerminationWatch::TerminationWatch(std::unique_ptr<State> state) : state_(std::move(state)) {}

void BlockTerminationSignals() {
  RequestSemaphore();
  // A program started with Ctrl+C ignored (as a child of a process group may be) takes it again.
  ::SetConsoleCtrlHandler(nullptr, FALSE);
  ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

Result<std::unique_ptr<TerminationWatch>> TerminationWatch::Start(std::function<void()> on_signal) {
  if (RequestSemaphore() == nullptr) {
    return Error("could not watch for termination requests: " + sys::ErrorText(::GetLastError()));
  }
  auto state = std::make_unique<State>();
  state->wake.Reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!state->wake.valid()) {
    return Error("could not watch for termination requests: " + sys::ErrorText(::GetLastError()));
  }
  std::unique_ptr<TerminationWatch> watch(new TerminationWatch(std::move(state)));
  watch->thread_ = std::thread([self = watch.get(), on_signal = std::move(on_signal)] {
    self->Watch(on_signal);
  });
  return watch;
}

void TerminationWatch::Watch(const std::function<void()>& on_signal) {
  HANDLE waits[2] = {state_->wake.get(), RequestSemaphore()};
  for (;;) {
    DWORD got = ::WaitForMultipleObjects(2, waits, FALSE, INFINITE);
    if (got != WAIT_OBJECT_0 + 1) return;
    on_signal();
  }
}

TerminationWatch::~TerminationWatch() {
  ::SetEvent(state_->wake.get());
  thread_.join();
}

}  // namespace tavix::platform
