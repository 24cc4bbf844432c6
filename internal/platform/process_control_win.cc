// Process control on Windows.
#include <windows.h>
#include <shellapi.h>

#include "internal/platform/process_control.h"
#include "internal/platform/sys_win.h"

namespace tavix::platform {

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  std::vector<std::string> out;
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  // When the wide command line cannot be split, falls back to argv as given, skipping its first
  // entry as on POSIX.
  if (wide == nullptr) return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
  // Index 0 is the program's name; each later argument is narrowed to UTF-8.
  for (int i = 1; i < count; ++i) out.push_back(sys::Narrow(wide[i]));
  ::LocalFree(wide);
  return out;
}

void ExitNow(int code) {
  ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(code));
  for (;;) ::Sleep(INFINITE);  // never reached: the call ends the process
}

Status SetEnv(const std::string& name, const std::string& value) {
  std::wstring wide_name = sys::Wide(name);
  std::wstring wide_value = sys::Wide(value);
  // A null value deletes the variable; deleting one that is not set fails with
  // ERROR_ENVVAR_NOT_FOUND, which counts as success here since the variable is absent either way.
  if (!::SetEnvironmentVariableW(wide_name.c_str(), value.empty() ? nullptr : wide_value.c_str()) &&
      !(value.empty() && ::GetLastError() == ERROR_ENVVAR_NOT_FOUND)) {
    return Error("setenv " + name + ": " + sys::ErrorText(::GetLastError()));
  }
  return OkStatus();
}

}  // namespace tavix::platform
