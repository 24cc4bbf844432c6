// Helpers shared by the Windows files of the platform layer; not an interface for other modules.
#pragma once

#include <windows.h>
#include <winternl.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/platform/file.h"
#include "internal/platform/path_names.h"

#ifndef ERROR_DIRECTORY_NOT_SUPPORTED
#define ERROR_DIRECTORY_NOT_SUPPORTED 336L
#endif

namespace tavix::platform::sys {

// UTF-8 and the system's UTF-16. Invalid input becomes U+FFFD.
std::wstring Wide(std::string_view utf8);
std::string Narrow(std::wstring_view wide);

// A path of ours (forward slashes, "C:/x/y") in the system's spelling (backslashes), and back.
std::wstring SystemPath(std::string_view path);
std::string SlashPath(std::wstring_view path);
// "C:/x", "C:\x" or "//server/share/x": a path that names its drive or share.
bool IsAbsolute(std::string_view path);

// The error code's text as users of the command line know it: "no such file or directory".
std::string ErrorText(DWORD code);
// The system's error for an NT status.
DWORD ErrorOfStatus(NTSTATUS status);

// "<op> <path>: <reason>" with a PathError detail whose kind follows from code.
Error PathErr(std::string_view op, std::string_view path, DWORD code);
Error LinkErr(std::string_view op, std::string_view old_path, std::string_view new_path,
              DWORD code);
Error EscapeErr(std::string_view op, std::string_view path);
Error PathErrText(std::string_view op, std::string_view path, std::string_view reason,
                  PathError::Kind kind = PathError::Kind::kOther, DWORD code = 0);

// Type bits of an entry from its attributes: every reparse point (link, junction, mount point)
// counts as a link, never as what it points to.
uint32_t TypeBitsOf(DWORD attributes);
// Nanoseconds since 1970-01-01 UTC from the system's 100-ns ticks since 1601.
int64_t UnixNanos(int64_t ticks);
// Information from an open handle; the owner-write bit is the absence of the read-only attribute.
Result<FileInfo> InfoOf(HANDLE handle, std::string name, std::string_view path);

// Closes a handle when it goes out of scope.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE handle) : handle_(handle) {}
  Handle(Handle&& other) noexcept : handle_(other.Release()) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { Reset(); }

  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  HANDLE Release() {
    HANDLE h = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return h;
  }
  void Reset(HANDLE handle = INVALID_HANDLE_VALUE) {
    if (valid()) ::CloseHandle(handle_);
    handle_ = handle;
  }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// Security attributes that give the current user, and no one else, full access to a new folder
// and to everything later created in it.
class OwnerOnlySecurity {
 public:
  static Result<OwnerOnlySecurity> ForCurrentUser();
  OwnerOnlySecurity(OwnerOnlySecurity&& other) noexcept;
  OwnerOnlySecurity& operator=(OwnerOnlySecurity&&) = delete;
  ~OwnerOnlySecurity();
  SECURITY_ATTRIBUTES* get() { return &attributes_; }

 private:
  OwnerOnlySecurity() = default;
  SECURITY_ATTRIBUTES attributes_{};
};

// Opens one name relative to an open folder (nullptr: name is a full NT path), never following a
// reparse point at the name itself; what it creates gets security's access rules when given. The
// NT status on failure.
NTSTATUS OpenRelative(HANDLE folder, std::wstring_view name, ACCESS_MASK access, ULONG share,
                      ULONG disposition, ULONG options, ULONG attributes, HANDLE* out,
                      PSECURITY_DESCRIPTOR security = nullptr);

// Lists a folder from its handle: up to max entries (0: all), continuing where the last call
// on the same handle stopped. The error code on failure.
Result<std::vector<DirEntry>> ListFolder(HANDLE folder, size_t max, std::string_view path);

// A command line as programs built with the usual C runtime split it back into args.
std::wstring QuoteArgument(std::wstring_view arg);
std::wstring CommandLine(const std::vector<std::string>& argv);

}  // namespace tavix::platform::sys

namespace tavix::platform::sys {

// A pipe between us and a child: our end overlapped (waited on with events), the child's end
// inheritable and plain. reading: whether we read (the child writes).
struct PipePair {
  Handle ours;
  Handle theirs;
};
Result<PipePair> MakePipe(bool reading, DWORD buffer_bytes = 64 * 1024);

// Starting a child in a job object of its own, without a console window: the resolved program, its
// arguments (argv[0] included), its exact environment (nullptr: ours), a working folder (empty
// keeps ours) and the handles that become its standard handles. Only those three handles reach it.
struct SpawnRequest {
  std::string path;
  std::vector<std::string> argv;
  const std::vector<std::string>* env = nullptr;
  std::string dir;
  HANDLE stdinHandle = nullptr;
  HANDLE stdoutHandle = nullptr;
  HANDLE stderrHandle = nullptr;
  bool newProcessGroup = false;  // the child can be sent Ctrl+Break on its own
};
struct Spawned {
  Handle process;
  Handle job;  // closing it ends every process still in it
  DWORD pid = 0;
};
Result<Spawned> Spawn(const SpawnRequest& request);

// The exit code used for a process tree ended by us, as a kill signal reads elsewhere.
inline constexpr DWORD kKilledExitCode = 128 + 9;

}  // namespace tavix::platform::sys

namespace tavix::platform::sys {

// Our overlapped end of a pipe, read or written one piece at a time: Start issues the operation,
// the event is set when it completes, Finish collects it. The destructor cancels an operation
// still pending and waits for it, so the buffer is never written after the stream is gone.
class PipeStream {
 public:
  PipeStream() = default;
  explicit PipeStream(Handle pipe);
  PipeStream(PipeStream&&) = delete;
  ~PipeStream() { Close(); }

  bool open() const { return pipe_.valid(); }
  bool pending() const { return pending_; }
  HANDLE event() const { return event_.get(); }

  // Starts reading into the stream's own buffer (false: the pipe is closed or failed).
  bool StartRead();
  // Starts writing data, which must stay alive until Finish (false: closed or failed).
  bool StartWrite(std::string_view data);
  // After the event is set: the bytes moved, or -1 when the other end is closed (the stream is
  // then closed).
  long Finish();
  const char* data() const { return buffer_.data(); }
  void Close();

 private:
  Handle pipe_;
  Handle event_;
  OVERLAPPED overlapped_{};
  std::vector<char> buffer_;
  bool pending_ = false;
};

// Milliseconds to wait until a point in time, for the system's waits (INFINITE for max()).
DWORD WaitMs(std::chrono::steady_clock::time_point now, std::chrono::steady_clock::time_point until);

// The mark (see process_mark.h) of the process behind a handle.
Result<std::string> processMarkOf(HANDLE process);

}  // namespace tavix::platform::sys
