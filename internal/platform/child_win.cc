// Long-running child programs on Windows: started in a job object, read through an overlapped
// pipe.
#include <windows.h>
#include <psapi.h>

#include <optional>

#include "internal/base/format.h"
#include "internal/platform/child.h"
#include "internal/platform/fs.h"
#include "internal/platform/process.h"
#include "internal/platform/sys_win.h"

namespace tavix::platform {

// spawned holds the process, its id and the job it was started in; out is the parent's end of the
// standard output pipe, reset in the destructor only after the child has ended.
struct ChildProcess::State {
  sys::Spawned spawned;
  std::optional<sys::PipeStream> out;
  bool reaped = false;
};

namespace {

// An inheritable copy of one of our standard handles, or the null device.
sys::Handle InheritableStd(DWORD which) {
  // A process without a console may have no standard handle; a duplicate made inheritable with the
  // same access is what the child can receive.
  HANDLE ours = ::GetStdHandle(which);
  HANDLE copy = INVALID_HANDLE_VALUE;
  if (ours != nullptr && ours != INVALID_HANDLE_VALUE &&
      ::DuplicateHandle(::GetCurrentProcess(), ours, ::GetCurrentProcess(), &copy, 0, TRUE,
                        DUPLICATE_SAME_ACCESS)) {
    return sys::Handle(copy);
  }
  // When there is nothing to copy or duplicating fails, the child gets an inheritable handle to
  // the null device, so it still holds a usable handle.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return sys::Handle(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                                   nullptr));
}

}  // namespace

Result<std::unique_ptr<ChildProcess>> ChildProcess::Start(const std::string& program,
                                                          const std::vector<std::string>& args,
                                                          const std::vector<std::string>& env) {
  // The program is looked up and made absolute before spawning, so the path given to Spawn names
  // one file; argv[0] still carries the name as the caller wrote it.
  auto path = LookPath(program);
  if (!path.ok()) return Errorf("start %s: %w", program, path.error());
  std::string resolved = *path;
  if (!sys::IsAbsolute(resolved)) resolved = TAVIX_TRY(AbsolutePath(resolved));
  // pipe.theirs becomes the child's standard output below, while pipe.ours stays with this process
  // for ReadLine.
  auto pipe = TAVIX_TRY(sys::MakePipe(true));
  sys::Handle input = InheritableStd(STD_INPUT_HANDLE);
  sys::Handle errors = InheritableStd(STD_ERROR_HANDLE);
  sys::SpawnRequest request;
  request.path = resolved;
  request.argv.push_back(program);
  request.argv.insert(request.argv.end(), args.begin(), args.end());
  // A null env leaves the child our environment; otherwise the caller's entries are passed
  // through.
  request.env = env.empty() ? nullptr : &env;
  request.stdinHandle = input.get();
  request.stdoutHandle = pipe.theirs.get();
  request.stderrHandle = errors.get();
  // A console process group of its own lets Send target the child with Ctrl+Break without reaching
  // this process.
  request.newProcessGroup = true;
  auto spawned = sys::Spawn(request);
  if (!spawned.ok()) return Errorf("start %s: %w", program, spawned.error());
  auto state = std::make_unique<State>();
  state->spawned = std::move(*spawned);
  state->out.emplace(std::move(pipe.ours));
  return std::unique_ptr<ChildProcess>(new ChildProcess(std::move(state)));
}

ChildProcess::ChildProcess(std::unique_ptr<State> state) : state_(std::move(state)) {}

ChildProcess::~ChildProcess() {
  // Terminating the job ends the child together with what it started inside the job; the wait
  // makes sure the process has ended before its output pipe is closed.
  if (!state_->reaped) {
    ::TerminateJobObject(state_->spawned.job.get(), sys::kKilledExitCode);
    ::WaitForSingleObject(state_->spawned.process.get(), INFINITE);
  }
  state_->out.reset();
}

Result<std::string> ChildProcess::ReadLine(Clock::duration timeout) {
  auto deadline = Clock::now() + timeout;
  sys::PipeStream& out = *state_->out;
  for (;;) {
    if (size_t nl = buffered_.find('\n'); nl != std::string::npos) {
      std::string line = buffered_.substr(0, nl);
      buffered_.erase(0, nl + 1);
      // A carriage return before the line feed is dropped, so "ok\r\n" and "ok\n" both yield "ok".
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    // A new read starts only when none is pending; a read left pending by an earlier timeout is
    // waited on again instead of being restarted.
    if (!out.pending() && !out.StartRead()) return Error("the program closed its output");
    // The wait lasts for whatever remains until the deadline, as WaitMs derives it from the
    // current time.
    DWORD waited = ::WaitForSingleObject(out.event(), sys::WaitMs(Clock::now(), deadline));
    if (waited == WAIT_TIMEOUT) return Error("timed out waiting for a line");
    if (waited != WAIT_OBJECT_0) return Error("could not wait for the program's output");
    long n = out.Finish();
    // A finished read with zero or fewer bytes is taken as the pipe having been closed.
    if (n <= 0) return Error("the program closed its output");
    buffered_.append(out.data(), static_cast<size_t>(n));
  }
}

Status ChildProcess::Send(Signal signal) {
  // A zero-millisecond wait that succeeds means the process has already ended, even if Wait was
  // never called.
  if (state_->reaped ||
      ::WaitForSingleObject(state_->spawned.process.get(), 0) == WAIT_OBJECT_0) {
    return Error("the program is not running");
  }
  // Kill ends the whole job with kKilledExitCode; interrupt and terminate both become the same
  // console break below.
  if (signal == Signal::kKill) {
    if (!::TerminateJobObject(state_->spawned.job.get(), sys::kKilledExitCode)) {
      return Error("the program is not running");
    }
    return OkStatus();
  }
  // The child leads a console process group of its own: Ctrl+Break reaches it and what it
  // started, as an interrupt or a stop request does elsewhere.
  if (!::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, state_->spawned.pid)) {
    return Error("could not send the stop request: " + sys::ErrorText(::GetLastError()));
  }
  return OkStatus();
}

Result<int> ChildProcess::Wait(Clock::duration timeout) {
  // Any result other than the process having ended, a failed wait included, is reported as a
  // timeout.
  DWORD waited = ::WaitForSingleObject(state_->spawned.process.get(),
                                       sys::WaitMs(Clock::now(), Clock::now() + timeout));
  if (waited != WAIT_OBJECT_0) return Error("timed out waiting for the program to end");
  state_->reaped = true;
  DWORD code = 0;
  // The exit code is returned as the system holds it; a child ended by Send(kKill) or the
  // destructor reports kKilledExitCode.
  if (!::GetExitCodeProcess(state_->spawned.process.get(), &code)) return -1;
  return static_cast<int>(code);
}

Result<std::string> ChildProcess::Mark() const {
  return sys::processMarkOf(state_->spawned.process.get());
}

// PeakWorkingSetSize is the largest working set the system has recorded for the process handle,
// already in bytes.
Result<size_t> ChildProcess::PeakResidentBytes() const {
  PROCESS_MEMORY_COUNTERS counters{};
  if (!::GetProcessMemoryInfo(state_->spawned.process.get(), &counters, sizeof counters)) {
    return Error("no peak memory figure for the program");
  }
  return static_cast<size_t>(counters.PeakWorkingSetSize);
}

}  // namespace tavix::platform
