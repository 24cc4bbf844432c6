// Process marks on Linux: "<system key>.<pid>.<start time>", where the system key is drawn from
// the boot id and the process namespace, and the start time (in clock ticks since boot) is the
// one /proc gives, so a reused id never passes for the process that made a mark.
#include "internal/platform/process_mark.h"

#include "internal/platform/child_linux.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <charconv>
#include <optional>

#include "internal/base/crypto.h"
#include "internal/base/format.h"
#include "internal/platform/fs.h"
#include "internal/platform/process_mark_text.h"

namespace tavix::platform {
namespace {

constexpr size_t kStatLimit = 4096;

std::optional<std::string> readLink(const char* path) {
  char buffer[256];
  ssize_t n = ::readlink(path, buffer, sizeof buffer);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buffer) return std::nullopt;
  return std::string(buffer, static_cast<size_t>(n));
}

// The key of this boot and process namespace; empty when either cannot be read.
const std::string& systemKey() {
  static const std::string key = [] {
    auto boot = ReadFileLimited("/proc/sys/kernel/random/boot_id", 128);
    std::optional<std::string> space = readLink("/proc/self/ns/pid");
    if (!boot.ok() || boot->empty() || !space) return std::string();
    return Sha256Hex(*boot + '\0' + *space).substr(0, 16);
  }();
  return key;
}

struct ProcessStat {
  char state = '?';
  uint64_t started = 0;
};

// The state and start time of a process from /proc/<pid>/stat. The name in parentheses may hold
// anything, so the fields are counted from the last ')'.
std::optional<ProcessStat> readStat(int pid) {
  auto text = ReadFileLimited(Format("/proc/%d/stat", pid), kStatLimit);
  if (!text.ok()) return std::nullopt;
  size_t close = text->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::string_view rest = std::string_view(*text).substr(close + 1);
  ProcessStat stat;
  // Field 3 is the state, field 22 the start time.
  int field = 2;
  size_t at = 0;
  while (at < rest.size()) {
    while (at < rest.size() && rest[at] == ' ') ++at;
    size_t end = rest.find(' ', at);
    if (end == std::string_view::npos) end = rest.size();
    if (at == end) break;
    ++field;
    std::string_view value = rest.substr(at, end - at);
    if (field == 3) stat.state = value[0];
    if (field == 22) {
      auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), stat.started);
      if (ec != std::errc() || ptr != value.data() + value.size()) return std::nullopt;
      return stat;
    }
    at = end;
  }
  return std::nullopt;
}

}  // namespace

Result<std::string> ProcessMark(pid_t pid) {
  std::optional<ProcessStat> stat = readStat(pid);
  if (pid <= 0 || !stat) return Errorf("process %d is not running", pid);
  return FormatProcessMark(systemKey(), static_cast<uint64_t>(pid), stat->started);
}

std::string CurrentProcessMark() {
  auto mark = ProcessMark(static_cast<int>(::getpid()));
  return mark.ok() ? *mark : Format("unknown.%d.0", static_cast<int>(::getpid()));
}

MarkedProcess MarkedProcessState(std::string_view mark) {
  std::optional<ProcessMarkFields> fields = ParseProcessMark(mark, systemKey());
  if (!fields || fields->pid > static_cast<uint64_t>(INT_MAX)) return MarkedProcess::kUnknown;
  const pid_t pid = static_cast<pid_t>(fields->pid);
  // kill() answers for every process of the namespace, even where /proc hides another user's.
  if (::kill(pid, 0) != 0 && errno == ESRCH) return MarkedProcess::kGone;
  std::optional<ProcessStat> stat = readStat(pid);
  if (!stat) return MarkedProcess::kUnknown;
  // A reused id, or a process that has ended and waits only to be reaped.
  if (stat->started != fields->started || stat->state == 'Z' || stat->state == 'X') {
    return MarkedProcess::kGone;
  }
  return MarkedProcess::kRunning;
}

}  // namespace tavix::platform
