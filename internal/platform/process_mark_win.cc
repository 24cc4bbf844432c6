// Process marks on Windows: "<system key>.<pid>.<creation time>", where the system key is drawn
// from the computer's name and the creation time (100-nanosecond units since 1601) is the one the
// system keeps for the process, so a reused id never passes for the process that made a mark.
#include "internal/platform/process_mark.h"

#include <windows.h>

#include <charconv>
#include <optional>

#include "internal/base/crypto.h"
#include "internal/base/format.h"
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

template <class T>
bool parseNumber(std::string_view text, T& value) {
  if (text.empty()) return false;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && ptr == text.data() + text.size();
}

}  // namespace

Result<std::string> sys::processMarkOf(HANDLE process) {
  std::optional<uint64_t> created = creationTime(process);
  DWORD pid = ::GetProcessId(process);
  DWORD code = 0;
  if (!created || pid == 0 || !::GetExitCodeProcess(process, &code) || code != STILL_ACTIVE) {
    return Error("the process is not running");
  }
  const std::string& key = systemKey();
  return Format("%s.%d.%d", key.empty() ? "unknown" : key, static_cast<uint64_t>(pid), *created);
}

std::string CurrentProcessMark() {
  auto mark = sys::processMarkOf(::GetCurrentProcess());
  return mark.ok() ? *mark : Format("unknown.%d.0", static_cast<uint64_t>(::GetCurrentProcessId()));
}

MarkedProcess MarkedProcessState(std::string_view mark) {
  const std::string& key = systemKey();
  size_t first = mark.find('.');
  size_t second = first == std::string_view::npos ? first : mark.find('.', first + 1);
  if (key.empty() || second == std::string_view::npos || mark.substr(0, first) != key) {
    return MarkedProcess::kUnknown;
  }
  DWORD pid = 0;
  uint64_t created = 0;
  if (!parseNumber(mark.substr(first + 1, second - first - 1), pid) || pid == 0 ||
      !parseNumber(mark.substr(second + 1), created)) {
    return MarkedProcess::kUnknown;
  }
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
  if (*now_created != created || (::GetExitCodeProcess(process.get(), &code) && code != STILL_ACTIVE)) {
    return MarkedProcess::kGone;
  }
  return MarkedProcess::kRunning;
}

}  // namespace tavix::platform
