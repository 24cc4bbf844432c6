// The error message box on Windows, or standard error where nobody can answer one.
#include <windows.h>

#include "internal/platform/sys_win.h"
#include "internal/platform/window/desktop_win.h"
#include "internal/platform/window/message_box.h"

namespace tavix::platform {
namespace {

void WriteStderr(const std::string& text) {
  HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
  if (err == nullptr || err == INVALID_HANDLE_VALUE) return;
  std::string line = text + "\n";
  DWORD written = 0;
  ::WriteFile(err, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

}  // namespace

void ShowErrorMessageBox(const std::string& caption, const std::string& text) {
  // Standard error, when the program has one (a console, a pipe or a file of whoever started
  // it), always gets the message too: a box may be made where nobody can see or answer it.
  WriteStderr(text);
  if (!VisibleDesktop()) return;
  std::wstring wide_caption = sys::Wide(caption);
  std::wstring wide_text = sys::Wide(text);
  ::MessageBoxW(nullptr, wide_text.c_str(), wide_caption.c_str(),
                MB_OK | MB_ICONERROR | MB_TASKMODAL | MB_SETFOREGROUND | MB_TOPMOST);
}

}  // namespace tavix::platform
