// Process marks on Windows: "<system key>.<pid>.<creation time>", where the system key is drawn
// from the computer's name and the creation time (100-nanosecond units since 1601) is the one the
// system keeps for the process, so a reused id never passes for the process that made a mark.
#include "internal/platform/process_mark.h"

#include <windows.h>

#include <optional>

#include "internal/base/crypto.h"
#include "internal/base/format.h"
#include "internal/platform/process_mark_text.h"
#include "internal/platform/sys_win.h"

namespace tavix::platform {
namespace {

const std::string& systemKey() {
  static const std::string key = [] {
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    if (!::GetComputerNameW(name, &size)) return std::string();
    return Sha256Hex("windows:" + sys::Narrow(std::wstring_view(name, size))).substr(0, 16);
  }();
  return key;
}

std::optional<uint64_t> creationTime(HANDLE process) {
  FILETIME created, exited, kernel, user;
  if (!::GetProcessTimes(process, &created, &exited, &kernel, &user)) return std::nullopt;
  return (static_cast<uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

}  // namespace

Result<std::string> sys::processMarkOf(HANDLE process) {
  std::optional<uint64_t> created = creationTime(process);
  DWORD pid = ::GetProcessId(process);
  DWORD code = 0;
  if (!created || pid == 0 || !::GetExitCodeProcess(process, &code) || code != STILL_ACTIVE) {
    return Error("the process is not running");
  }
  return FormatProcessMark(systemKey(), pid, *created);
}

std::string CurrentProcessMark() {
  auto mark = sys::processMarkOf(::GetCurrentProcess());
  return mark.ok() ? *mark : Format("unknown.%d.0", static_cast<uint64_t>(::GetCurrentProcessId()));
}

MarkedProcess MarkedProcessState(std::string_view mark) {
  std::optional<ProcessMarkFields> fields = ParseProcessMark(mark, systemKey());
  if (!fields || fields->pid > MAXDWORD) return MarkedProcess::kUnknown;
  const DWORD pid = static_cast<DWORD>(fields->pid);
  sys::Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process.valid()) {
    // No process has this id any more; any other refusal leaves the question open.
    return ::GetLastError() == ERROR_INVALID_PARAMETER ? MarkedProcess::kGone
                                                        : MarkedProcess::kUnknown;
  }
  std::optional<uint64_t> now_created = creationTime(process.get());
  if (!now_created) return MarkedProcess::kUnknown;
  DWORD code = 0;
  // A reused id, or a process that has ended while someone still holds it open.
  if (*now_created != fields->started || (::GetExitCodeProcess(process.get(), &code) && code != STILL_ACTIVE)) {
    return MarkedProcess::kGone;
  }
  return MarkedProcess::kRunning;
}

}  // namespace tavix::platform
