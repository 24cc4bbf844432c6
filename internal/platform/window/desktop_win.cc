// Whether a dialog shown by this process can be seen and answered.
#include "internal/platform/window/desktop_win.h"

#include <windows.h>

namespace tavix::platform {

bool VisibleDesktop() {
  USEROBJECTFLAGS flags{};
  HWINSTA station = ::GetProcessWindowStation();
  if (station == nullptr ||
      !::GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, nullptr) ||
      !(flags.dwFlags & WSF_VISIBLE)) {
    return false;
  }
  if (::GetSystemMetrics(SM_CMONITORS) <= 0) return false;
  // Without a display driver the station still claims to be visible, but no window can be made.
  HWND probe = ::CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                 ::GetModuleHandleW(nullptr), nullptr);
  if (probe == nullptr) return false;
  ::DestroyWindow(probe);
  return true;
}

}  // namespace tavix::platform
