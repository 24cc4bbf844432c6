// Child processes on Windows: started in a job object of their own without a console window, fed
// and read through overlapped pipes, and ended as a whole tree when their time is up.
#include <algorithm>
#include <cstring>
#include <optional>

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/platform/fs.h"
#include "internal/platform/process.h"
#include "internal/platform/sys_win.h"

namespace tavix::platform {

namespace {

using sys::Handle;

// Splits on ';' and keeps empty pieces, because the loop runs while start <= size. For example,
// "a;;b" gives "a", "", "b", "a;" gives "a", "", and an empty text gives one empty string.
std::vector<std::string> SplitList(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(';', start);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// A name with a slash or a backslash, or an absolute one, is checked only where it points and is
// never searched for in PATH.
bool HasSeparator(const std::string& program) {
  return program.find_first_of("/\\") != std::string::npos || sys::IsAbsolute(program);
}

// The extensions a bare name may stand for, in order: %PATHEXT%, or the usual ones.
std::vector<std::string> ProgramExtensions() {
  std::string text = GetEnv("PATHEXT");
  if (text.empty()) text = ".COM;.EXE;.BAT;.CMD";
  std::vector<std::string> out;
  for (const auto& ext : SplitList(text)) {
    // Empty entries and entries without a leading dot are dropped. The rest are lowercased so they
    // compare against the lowercased base name in FindWithExtensions.
    if (!ext.empty() && ext.front() == '.') out.push_back(ToLower(ext));
  }
  return out;
}

// The store's app-alias stubs (reparse points under WindowsApps) start an installer page instead
// of the program they are named after; they never count as found.
bool IsAppAlias(const std::string& path) {
  std::string lower = ToLower(path);
  // The path here is slash-separated. Any file under a Microsoft/WindowsApps folder counts as an
  // alias, even one that is not a reparse point.
  if (lower.find("/microsoft/windowsapps/") != std::string::npos) return true;
  DWORD attributes = ::GetFileAttributesW(sys::SystemPath(path).c_str());
  // Outside that folder, only a non-directory reparse point whose path mentions windowsapps is
  // treated as an alias.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
         !(attributes & FILE_ATTRIBUTE_DIRECTORY) && lower.find("windowsapps") != std::string::npos;
}

bool IsProgramFile(const std::string& path) {
  DWORD attributes = ::GetFileAttributesW(sys::SystemPath(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY) &&
         !IsAppAlias(path);
}

// path itself when it has an extension of its own and exists, else path with each extension.
std::optional<std::string> FindWithExtensions(const std::string& path,
                                              const std::vector<std::string>& extensions) {
  auto [dir, base] = sys::SplitParent(path);
  // The extension test uses the lowercased last element, so "TOOL.EXE" matches ".exe".
  std::string lower = ToLower(base);
  for (const auto& ext : extensions) {
    // A name that already ends in a known extension and exists is returned unchanged, before any
    // extension is appended.
    if (HasSuffix(lower, ext) && IsProgramFile(path)) return path;
  }
  // Otherwise each extension is appended in PATHEXT order and the first file that exists wins. For
  // example, "tool" finds "tool.com" before "tool.exe".
  for (const auto& ext : extensions) {
    if (IsProgramFile(path + ext)) return path + ext;
  }
  return std::nullopt;
}

Result<std::string> ResolveProgram(const std::string& program) {
  auto path = LookPath(program);
  if (!path.ok()) return path.error();
  if (sys::IsAbsolute(*path)) return *path;
  // A relative path names a file relative to our working folder, not the child's.
  return AbsolutePath(*path);
}

Handle OpenNull() {
  // bInheritHandle is TRUE so that Spawn can pass this handle to the child as stdin or stderr.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return Handle(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                              nullptr));
}

}  // namespace

Result<std::string> LookPath(const std::string& program) {
  if (program.empty()) return Error("exec: no command");
  const auto extensions = ProgramExtensions();
  // A name with a separator is tried as given and with each extension. PATH is never consulted for
  // it.
  if (HasSeparator(program)) {
    std::string slashed = sys::SlashPath(sys::Wide(program));
    if (auto found = FindWithExtensions(slashed, extensions)) return *found;
    return Errorf("exec: %q: %w", program,
                  sys::PathErr("stat", program, ERROR_FILE_NOT_FOUND));
  }
  std::string search = GetEnv("PATH");
  // Entries are tried in PATH order, and the first one that holds a matching program file wins.
  for (const auto& entry : SplitList(search)) {
    std::string dir = sys::SlashPath(sys::Wide(entry));
    // A whole entry wrapped in double quotes has them stripped before use.
    if (dir.size() >= 2 && dir.front() == '"' && dir.back() == '"') dir = dir.substr(1, dir.size() - 2);
    // Relative entries would run whatever lies in the current folder; they are skipped.
    if (!sys::IsAbsolute(dir)) continue;
    // A slash is added only when the entry lacks one, so "C:/bin/" and "C:/bin" both give
    // "C:/bin/<program>".
    std::string candidate = dir + (dir.back() == '/' ? "" : "/") + program;
    if (auto found = FindWithExtensions(candidate, extensions)) return *found;
  }
  return Errorf("exec: %q: executable file not found in %%PATH%%", program);
}

std::vector<std::string> CurrentEnvironment() {
  std::vector<std::string> out;
  wchar_t* block = ::GetEnvironmentStringsW();
  if (block == nullptr) return out;
  // The block is a run of NUL-terminated strings ending in an empty one, so each step moves past a
  // string's terminator.
  for (const wchar_t* entry = block; *entry != L'\0'; entry += wcslen(entry) + 1) {
    // Entries starting with "=" are the per-drive working folders, not variables.
    if (entry[0] != L'=') out.push_back(sys::Narrow(entry));
  }
  ::FreeEnvironmentStringsW(block);
  return out;
}

std::string GetEnv(const std::string& name) {
  std::wstring wide = sys::Wide(name);
  // A call with a zero size returns the size needed, including the terminator. A result of 0 is
  // returned as an empty string.
  DWORD n = ::GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
  if (n == 0) return {};
  std::wstring value(n, L'\0');
  n = ::GetEnvironmentVariableW(wide.c_str(), value.data(), n);
  // The second call returns the length without the terminator, so the resize drops the trailing
  // NUL.
  value.resize(n);
  return sys::Narrow(value);
}

Result<ProcessResult> RunProcess(const Context& ctx, const ProcessSpec& spec) {
  if (auto err = ctx.Err()) return *err;
  const std::string path = TAVIX_TRY(ResolveProgram(spec.program));
  // The folder is checked before spawning so that a missing or non-folder dir reports a "chdir"
  // error naming spec.dir.
  if (!spec.dir.empty()) {
    DWORD attributes = ::GetFileAttributesW(sys::SystemPath(spec.dir).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return sys::PathErr("chdir", spec.dir, ::GetLastError());
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return sys::PathErr("chdir", spec.dir, ERROR_DIRECTORY);
  }

  ProcessResult result;
  // NUL is the child's stdin when there is no input data, and its stderr in kDiscard mode.
  Handle null_handle = OpenNull();
  if (!null_handle.valid()) return sys::PathErr("open", "NUL", ::GetLastError());

  std::optional<sys::PipePair> stdin_pipe;
  // A stdin pipe exists only when there is input data to write.
  if (!spec.stdinData.empty()) stdin_pipe = TAVIX_TRY(sys::MakePipe(false));
  auto stdout_pipe = TAVIX_TRY(sys::MakePipe(true));
  std::optional<sys::PipePair> stderr_pipe;
  if (spec.stderrMode == ProcessSpec::Stderr::kSeparate) stderr_pipe = TAVIX_TRY(sys::MakePipe(true));

  // This is a manual-reset event, created unsignaled. The context's done callback sets it to cut a
  // wait short, and the loop resets it after waking.
  Handle wake(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!wake.valid()) return sys::PathErr("event", "", ::GetLastError());

  sys::SpawnRequest request;
  request.path = path;
  // argv[0] is the program as the caller named it, while request.path carries the resolved file.
  request.argv.push_back(spec.program);
  request.argv.insert(request.argv.end(), spec.args.begin(), spec.args.end());
  request.env = &spec.env;
  request.dir = spec.dir;
  request.stdinHandle = stdin_pipe ? stdin_pipe->theirs.get() : null_handle.get();
  request.stdoutHandle = stdout_pipe.theirs.get();
  switch (spec.stderrMode) {
    case ProcessSpec::Stderr::kDiscard: request.stderrHandle = null_handle.get(); break;
    case ProcessSpec::Stderr::kMerge: request.stderrHandle = stdout_pipe.theirs.get(); break;
    case ProcessSpec::Stderr::kSeparate: request.stderrHandle = stderr_pipe->theirs.get(); break;
  }
  auto spawned = sys::Spawn(request);
  if (!spawned.ok()) return spawned.error();
  // Only the child holds its ends now; our copies would keep the pipes from reporting the end.
  if (stdin_pipe) stdin_pipe->theirs.Reset();
  stdout_pipe.theirs.Reset();
  if (stderr_pipe) stderr_pipe->theirs.Reset();
  // The child has its own copy of NUL, so ours is no longer needed.
  null_handle.Reset();

  sys::PipeStream out_stream(std::move(stdout_pipe.ours));
  std::optional<sys::PipeStream> err_holder, in_holder;
  if (stderr_pipe) err_holder.emplace(std::move(stderr_pipe->ours));
  if (stdin_pipe) in_holder.emplace(std::move(stdin_pipe->ours));
  sys::PipeStream closed_err, closed_in;
  // When no pipe exists, the references bind to default-constructed streams, so the loop can treat
  // all three streams alike.
  sys::PipeStream& err_stream = err_holder ? *err_holder : closed_err;
  sys::PipeStream& in_stream = in_holder ? *in_holder : closed_in;

  HANDLE wake_event = wake.get();
  Context::Registration on_done = ctx.OnDone([wake_event] { ::SetEvent(wake_event); });

  // Without a timeout the limit is time_point::max(), which the loop never reaches.
  const Clock::time_point limit =
      spec.timeout ? Clock::now() + *spec.timeout : Clock::time_point::max();
  // The per-line deadline moves forward each time stdout delivers a newline (see take).
  Clock::time_point line_limit =
      spec.lineTimeout ? Clock::now() + *spec.lineTimeout : Clock::time_point::max();
  // This stays at max until a kill or the leader's exit. From then on it bounds how long the
  // remaining output is still read, to at most killDrain.
  Clock::time_point drain_until = Clock::time_point::max();
  bool leader_exited = false;
  bool killed = false;
  size_t stdin_offset = 0;
  size_t out_seen = 0, err_seen = 0;

  // The killed flag makes repeat calls no-ops. Every process in the job ends with kKilledExitCode,
  // and the drain window starts.
  auto kill_tree = [&] {
    if (killed) return;
    killed = true;
    ::TerminateJobObject(spawned->job.get(), sys::kKilledExitCode);
    drain_until = std::min(drain_until, Clock::now() + spec.killDrain);
  };
  auto take = [&](sys::PipeStream& stream, std::string& out, size_t& seen) {
    // Finish completes the outstanding overlapped read. A count of zero or less adds nothing.
    long n = stream.Finish();
    if (n <= 0) return;
    size_t got = static_cast<size_t>(n);
    // With an onOutput callback, stdout bytes go only to the callback, bypassing the cap, the byte
    // count and the line deadline.
    if (&out == &result.output && spec.onOutput) {
      spec.onOutput(std::string_view(stream.data(), got));
      return;
    }
    seen += got;
    if (spec.lineTimeout && &out == &result.output && std::memchr(stream.data(), '\n', got) != nullptr) {
      line_limit = Clock::now() + *spec.lineTimeout;
    }
    // Only bytes up to the cap are kept. For example, with a cap of 1000, 900 bytes held and 300
    // arriving, 100 are appended.
    if (out.size() < spec.outputCap) {
      out.append(stream.data(), std::min(got, spec.outputCap - out.size()));
    }
    // seen counts every byte, kept or dropped, so overCap is set once the stream exceeds the cap.
    // Exactly outputCap bytes never set it.
    if (seen > spec.outputCap && !result.overCap) {
      result.overCap = true;
      if (!spec.keepRunningOverCap) kill_tree();
    }
  };

  for (;;) {
    Clock::time_point now = Clock::now();
    // Limits and cancellation are checked only while the leader runs and nothing has been killed
    // yet. Once draining has begun, they no longer apply.
    if (!killed && !leader_exited) {
      if (auto err = ctx.Err()) {
        // A context that ran past its deadline counts as a timeout. Any other end of the context
        // counts as a cancellation.
        if (Is(*err, DeadlineExceeded())) {
          result.timedOut = true;
        } else {
          result.canceled = true;
        }
        kill_tree();
      } else if (now >= limit || now >= line_limit) {
        result.timedOut = true;
        kill_tree();
      }
    }
    // This is the normal end: the leader is gone and both output streams have reported their end.
    if (leader_exited && !out_stream.open() && !err_stream.open()) break;
    if (now >= drain_until) break;

    // A new read is started each round on any open stream with none outstanding.
    if (out_stream.open() && !out_stream.pending()) out_stream.StartRead();
    if (err_stream.open() && !err_stream.pending()) err_stream.StartRead();
    if (in_stream.open() && !in_stream.pending()) {
      // Once all input has been written, the pipe is closed so the child sees the end of its
      // input.
      if (stdin_offset == spec.stdinData.size()) {
        in_stream.Close();
      } else {
        in_stream.StartWrite(std::string_view(spec.stdinData).substr(stdin_offset));
      }
    }

    // At most five handles are waited on: three streams, the process and the wake event.
    HANDLE waits[5];
    DWORD count = 0;
    // An index of -1 marks a handle not in the array. Wait results are never negative, so it never
    // matches.
    int out_index = -1, err_index = -1, in_index = -1, process_index = -1;
    if (out_stream.pending()) {
      out_index = static_cast<int>(count);
      waits[count++] = out_stream.event();
    }
    if (err_stream.pending()) {
      err_index = static_cast<int>(count);
      waits[count++] = err_stream.event();
    }
    if (in_stream.pending()) {
      in_index = static_cast<int>(count);
      waits[count++] = in_stream.event();
    }
    if (!leader_exited) {
      process_index = static_cast<int>(count);
      waits[count++] = spawned->process.get();
    }
    // The wake event is always last, which is how the reset check below finds it.
    waits[count++] = wake_event;
    // After a kill or the leader's exit, only the drain window bounds the wait. Before that, the
    // earliest of the drain window, the overall limit and the line limit does.
    Clock::time_point until =
        killed || leader_exited ? drain_until : std::min({drain_until, limit, line_limit});
    // With bWaitAll FALSE, the wait returns on the first signaled handle, the lowest index when
    // several are signaled.
    DWORD got = ::WaitForMultipleObjects(count, waits, FALSE, sys::WaitMs(now, until));
    if (got == WAIT_FAILED) {
      kill_tree();
      break;
    }
    // On a timeout the loop goes round again, and its top checks the limits and the drain window.
    if (got == WAIT_TIMEOUT) continue;
    int index = static_cast<int>(got - WAIT_OBJECT_0);
    if (index == out_index) take(out_stream, result.output, out_seen);
    if (index == err_index) take(err_stream, result.errorOutput, err_seen);
    // A finished write advances the offset. The next round writes the rest or closes the pipe.
    if (index == in_index) {
      long n = in_stream.Finish();
      if (n > 0) stdin_offset += static_cast<size_t>(n);
    }
    if (index == process_index) {
      leader_exited = true;
      in_stream.Close();
      // Whatever the leader left running (background children holding our pipes) ends with it;
      // the output already written stays readable.
      ::TerminateJobObject(spawned->job.get(), sys::kKilledExitCode);
      drain_until = std::min(drain_until, Clock::now() + spec.killDrain);
    }
    if (static_cast<int>(count) - 1 == index) ::ResetEvent(wake_event);
  }

  // The registration is dropped before the event handle goes out of scope, so the callback no
  // longer touches it.
  on_done = Context::Registration();
  in_stream.Close();
  out_stream.Close();
  err_stream.Close();
  // The job is terminated whenever the leader was not seen to exit, so the unbounded wait below
  // can end.
  if (!leader_exited) ::TerminateJobObject(spawned->job.get(), sys::kKilledExitCode);
  ::WaitForSingleObject(spawned->process.get(), INFINITE);
  DWORD code = 0;
  // A killed leader reports kKilledExitCode. If the exit code cannot be read, -1 is returned.
  result.exitCode = ::GetExitCodeProcess(spawned->process.get(), &code) ? static_cast<int>(code) : -1;
  return result;
}

}  // namespace tavix::platform
