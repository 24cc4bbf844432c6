// Helpers shared by the Linux files of the platform layer; not an interface for other modules.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/platform/file.h"

namespace tavix::platform::sys {

// The error number's text as users of the command line know it: "no such file or directory".
std::string ErrnoText(int code);

// "<op> <path>: <reason>" with a PathError detail whose kind follows from code.
Error PathErr(std::string_view op, std::string_view path, int code);
// "<op> <old> <new>: <reason>", for links and renames.
Error LinkErr(std::string_view op, std::string_view old_path, std::string_view new_path, int code);
// "<op> <path>: path escapes from parent", of kind kEscapes.
Error EscapeErr(std::string_view op, std::string_view path);
// A PathError with a reason of our own (no error number).
Error PathErrText(std::string_view op, std::string_view path, std::string_view reason,
                  PathError::Kind kind = PathError::Kind::kOther, int code = 0);

uint32_t TypeBits(mode_t mode);
uint32_t TypeBitsFromDirentType(unsigned char d_type);
FileInfo InfoFromStat(const struct stat& st, std::string name);

// Closes a descriptor when it goes out of scope.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.Release()) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void Reset(int fd = -1);

 private:
  int fd_ = -1;
};

// Repeats a system call interrupted by a signal.
template <class F>
auto RetryEintr(F&& call) {
  for (;;) {
    auto rc = call();
    if (rc != -1 || errno != EINTR) return rc;
  }
}

// Writes every byte, repeating short and interrupted writes; returns 0 or an error number.
int WriteFully(int fd, std::string_view data);

// Random lower-case hexadecimal digits for temporary names.
Result<std::string> RandomSuffix();

// The last element of a slash path and the part before it ("a/b/c" -> "a/b", "c").
std::pair<std::string, std::string> SplitParent(std::string_view path);

// Lexical clean-up of a slash path with the usual rules: repeated slashes, "." and ".."
// elements resolved; "" becomes ".".
std::string CleanPath(std::string_view path);

// Starting a child: the program path, its arguments (argv[0] included), its exact environment, a
// working folder (empty keeps ours) and the descriptors that become its standard handles. Every
// other descriptor is closed in the child and its signals start from their defaults.
struct SpawnRequest {
  std::string path;
  std::vector<std::string> argv;
  std::vector<std::string> env;
  std::string dir;
  int stdinFd = -1;
  int stdoutFd = -1;
  int stderrFd = -1;
  bool newProcessGroup = true;  // the child leads a group of its own
  bool newSession = false;      // the child is detached from our session entirely
};
// The child's process id, or "fork/exec <path>: <reason>".
Result<pid_t> Spawn(const SpawnRequest& request);

}  // namespace tavix::platform::sys
