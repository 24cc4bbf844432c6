// Starting children on Windows: pipes, job objects and command lines.
#include <algorithm>
#include <atomic>

#include "internal/platform/sys_win.h"

namespace tavix::platform::sys {

Result<PipePair> MakePipe(bool reading, DWORD buffer_bytes) {
  static std::atomic<unsigned> counter{0};
  auto suffix = RandomSuffix();
  if (!suffix.ok()) return suffix.error();
  std::wstring name = L"\\\\.\\pipe\\tavix-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                      std::to_wstring(counter++) + L"-" + Wide(*suffix);
  DWORD direction = reading ? PIPE_ACCESS_INBOUND : PIPE_ACCESS_OUTBOUND;
  Handle ours(::CreateNamedPipeW(name.c_str(),
                                 direction | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                 PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                                 buffer_bytes, buffer_bytes, 0, nullptr));
  if (!ours.valid()) return PathErr("pipe", "", ::GetLastError());
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle theirs(::CreateFileW(name.c_str(), reading ? GENERIC_WRITE : GENERIC_READ, 0, &inherit,
                              OPEN_EXISTING, 0, nullptr));
  if (!theirs.valid()) return PathErr("pipe", "", ::GetLastError());
  return PipePair{std::move(ours), std::move(theirs)};
}

namespace {

// The environment block: entries sorted by name as the system keeps them, each ended by a zero,
// the whole ended by one more.
std::wstring EnvironmentBlock(const std::vector<std::string>& env) {
  std::vector<std::wstring> entries;
  for (const auto& entry : env) entries.push_back(Wide(entry));
  std::sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
    std::wstring_view na(a), nb(b);
    na = na.substr(0, na.find(L'=', 1));
    nb = nb.substr(0, nb.find(L'=', 1));
    return ::CompareStringOrdinal(na.data(), static_cast<int>(na.size()), nb.data(),
                                  static_cast<int>(nb.size()), TRUE) == CSTR_LESS_THAN;
  });
  std::wstring block;
  for (const auto& entry : entries) {
    block += entry;
    block += L'\0';
  }
  if (entries.empty()) block += L'\0';
  block += L'\0';
  return block;
}

}  // namespace

Result<Spawned> Spawn(const SpawnRequest& request) {
  const std::string op = "fork/exec " + request.path;
  auto fail = [&](DWORD code) { return Error(op + ": " + ErrorText(code)); };
  // argv[0] is read up to the next quote, without escapes: a quote in it cannot be passed.
  if (request.argv.empty() || request.argv[0].find('"') != std::string::npos) {
    return fail(ERROR_INVALID_PARAMETER);
  }
  std::wstring line = CommandLine(request.argv);
  if (line.size() >= 32767) return fail(ERROR_FILENAME_EXCED_RANGE);

  Handle job(::CreateJobObjectW(nullptr, nullptr));
  if (!job.valid()) return fail(::GetLastError());
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                                 sizeof limits)) {
    return fail(::GetLastError());
  }

  HANDLE inherited[3];
  DWORD count = 0;
  for (HANDLE h : {request.stdinHandle, request.stdoutHandle, request.stderrHandle}) {
    if (h != nullptr && h != INVALID_HANDLE_VALUE &&
        std::find(inherited, inherited + count, h) == inherited + count) {
      inherited[count++] = h;
    }
  }
  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 2, 0, &size);
  std::vector<char> storage(size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  if (!::InitializeProcThreadAttributeList(attributes, 2, 0, &size)) return fail(::GetLastError());
  struct ListGuard {
    LPPROC_THREAD_ATTRIBUTE_LIST list;
    ~ListGuard() { ::DeleteProcThreadAttributeList(list); }
  } guard{attributes};
  if (count > 0 && !::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                                inherited, count * sizeof(HANDLE), nullptr,
                                                nullptr)) {
    return fail(::GetLastError());
  }
  // Created in the job, so that our end at any moment ends the child too. A child created
  // suspended, to be put in the job and resumed after, would stay suspended for ever should we
  // end in between; that way is left only for a system that cannot create a child in a job.
  HANDLE job_handle = job.get();
  const bool created_in_job = ::UpdateProcThreadAttribute(
      attributes, 0, PROC_THREAD_ATTRIBUTE_JOB_LIST, &job_handle, sizeof job_handle, nullptr,
      nullptr);

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = request.stdinHandle;
  startup.StartupInfo.hStdOutput = request.stdoutHandle;
  startup.StartupInfo.hStdError = request.stderrHandle;
  startup.lpAttributeList = attributes;

  std::wstring env_block;
  if (request.env != nullptr) env_block = EnvironmentBlock(*request.env);
  std::wstring app = SystemPath(request.path);
  std::wstring dir = SystemPath(request.dir);
  DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT;
  if (!created_in_job) flags |= CREATE_SUSPENDED;
  if (request.newProcessGroup) flags |= CREATE_NEW_PROCESS_GROUP;
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(app.c_str(), line.data(), nullptr, nullptr, count > 0, flags,
                        request.env != nullptr ? env_block.data() : nullptr,
                        request.dir.empty() ? nullptr : dir.c_str(), &startup.StartupInfo, &info)) {
    return fail(::GetLastError());
  }
  Handle process(info.hProcess);
  Handle thread(info.hThread);
  if (created_in_job) return Spawned{std::move(process), std::move(job), info.dwProcessId};
  // In the job before it runs, so that everything it starts is in the job too.
  if (!::AssignProcessToJobObject(job.get(), process.get())) {
    DWORD code = ::GetLastError();
    ::TerminateProcess(process.get(), kKilledExitCode);
    return fail(code);
  }
  ::ResumeThread(thread.get());
  return Spawned{std::move(process), std::move(job), info.dwProcessId};
}

}  // namespace tavix::platform::sys

namespace tavix::platform::sys {

PipeStream::PipeStream(Handle pipe)
    : pipe_(std::move(pipe)), event_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
  buffer_.resize(64 * 1024);
}

bool PipeStream::StartRead() {
  if (!open()) return false;
  overlapped_ = OVERLAPPED{};
  overlapped_.hEvent = event_.get();
  ::ResetEvent(event_.get());
  if (!::ReadFile(pipe_.get(), buffer_.data(), static_cast<DWORD>(buffer_.size()), nullptr,
                  &overlapped_) &&
      ::GetLastError() != ERROR_IO_PENDING) {
    Close();
    return false;
  }
  // Done at once or later, the event is set on completion.
  pending_ = true;
  return true;
}

bool PipeStream::StartWrite(std::string_view data) {
  if (!open()) return false;
  overlapped_ = OVERLAPPED{};
  overlapped_.hEvent = event_.get();
  ::ResetEvent(event_.get());
  DWORD size = static_cast<DWORD>(std::min<size_t>(data.size(), 64 * 1024));
  if (!::WriteFile(pipe_.get(), data.data(), size, nullptr, &overlapped_) &&
      ::GetLastError() != ERROR_IO_PENDING) {
    Close();
    return false;
  }
  pending_ = true;
  return true;
}

long PipeStream::Finish() {
  DWORD moved = 0;
  pending_ = false;
  if (!::GetOverlappedResult(pipe_.get(), &overlapped_, &moved, FALSE)) {
    Close();
    return -1;
  }
  // A read of nothing from a byte pipe is its end.
  if (moved == 0) {
    Close();
    return -1;
  }
  return static_cast<long>(moved);
}

void PipeStream::Close() {
  if (pending_ && pipe_.valid()) {
    ::CancelIoEx(pipe_.get(), &overlapped_);
    DWORD ignored = 0;
    ::GetOverlappedResult(pipe_.get(), &overlapped_, &ignored, TRUE);
  }
  pending_ = false;
  pipe_.Reset();
}

DWORD WaitMs(std::chrono::steady_clock::time_point now, std::chrono::steady_clock::time_point until) {
  if (until == std::chrono::steady_clock::time_point::max()) return INFINITE;
  if (until <= now) return 0;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
  return static_cast<DWORD>(std::min<int64_t>(ms, 60'000));
}

}  // namespace tavix::platform::sys
