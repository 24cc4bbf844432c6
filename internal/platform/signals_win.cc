// Termination requests on Windows: Ctrl+C, Ctrl+Break, closing the console, logging off and
// shutting down reach a console handler, which hands them to the watch. A program without a
// console (the window program) hears of logging off and shutting down only through a top-level
// window, so the watch keeps a hidden one on a thread of its own.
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

// The hidden window's class; its windows carry the watch's wake event as their user data.
constexpr wchar_t kSessionWindowClass[] = L"TavixSessionEnd";

LRESULT CALLBACK OnSessionMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_QUERYENDSESSION:
      return TRUE;  // nothing here holds the session up
    case WM_ENDSESSION:
      if (wparam) {
        // The system may end the process once this returns: hand the request over and wait
        // while the program ends itself cleanly, which takes the watch (and sets its event) down.
        ::ReleaseSemaphore(RequestSemaphore(), 1, nullptr);
        ::WaitForSingleObject(
            reinterpret_cast<HANDLE>(::GetWindowLongPtrW(window, GWLP_USERDATA)), INFINITE);
      }
      return 0;
    case WM_DESTROY:
      ::PostQuitMessage(0);
      return 0;
    default:
      return ::DefWindowProcW(window, message, wparam, lparam);
  }
}

HWND MakeSessionWindow(HANDLE wake) {
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = OnSessionMessage;
  window_class.hInstance = ::GetModuleHandleW(nullptr);
  window_class.lpszClassName = kSessionWindowClass;
  // A second watch finds the class registered already.
  if (::RegisterClassW(&window_class) == 0 &&
      ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return nullptr;
  }
  // Top-level (a message-only window hears no session messages), never shown.
  HWND window = ::CreateWindowExW(0, kSessionWindowClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr,
                                  nullptr, window_class.hInstance, nullptr);
  if (window != nullptr) {
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(wake));
  }
  return window;
}

}  // namespace

struct TerminationWatch::State {
  sys::Handle wake;  // set once by the destructor
  // The hidden window and the thread that runs its messages; no window where there is no
  // desktop to make one on (a service, a headless session), and so no session to end either.
  std::atomic<HWND> session_window{nullptr};
  std::thread session_thread;
};

namespace {

// Makes the hidden window and runs its messages until the watch closes it; returns at once when
// no window can be made. ready is set once the window exists or cannot.
void RunSessionWindow(HANDLE wake, std::atomic<HWND>* made, HANDLE ready) {
  HWND window = MakeSessionWindow(wake);
  *made = window;
  ::SetEvent(ready);
  if (window == nullptr) return;
  MSG message;
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) ::DispatchMessageW(&message);
}

}  // namespace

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
  sys::Handle ready(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!ready.valid()) {
    return Error("could not watch for termination requests: " + sys::ErrorText(::GetLastError()));
  }
  state->session_thread = std::thread([state = state.get(), ready = ready.get()] {
    RunSessionWindow(state->wake.get(), &state->session_window, ready);
  });
  ::WaitForSingleObject(ready.get(), INFINITE);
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
  if (HWND window = state_->session_window) ::PostMessageW(window, WM_CLOSE, 0, 0);
  state_->session_thread.join();
}

}  // namespace tavix::platform
