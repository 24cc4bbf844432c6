// Sealed in-memory copies of programs, and starting a child from one and waiting for it with
// interrupts passed on.
#include "internal/platform/verified_exec.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <memory>

#include "internal/platform/sys_linux.h"

extern char** environ;

// Older system headers lack it; kernels that predate it refuse it with EINVAL.
#ifndef MFD_EXEC
#define MFD_EXEC 0x0010U
#endif

namespace tavix::platform {
namespace {

// Whether this process may run the open file, as the system would decide when starting it
// (permission bits for our effective ids, a file system mounted without execution).
bool RunnableByUs(int fd, const struct stat& st) {
  if (faccessat(fd, "", X_OK, AT_EMPTY_PATH | AT_EACCESS) == 0) return true;
  // A kernel without the descriptor form of the check: any execute bit.
  if (errno == ENOSYS || errno == EINVAL) return (st.st_mode & 0111) != 0;
  return false;
}

// An anonymous in-memory file that can be sealed and run. Kernels that know the execute flag
// may be set to refuse running memory files created without it.
Result<sys::Fd> CreateMemoryFile(const std::string& path) {
  std::string name = sys::SplitParent(path).second.substr(0, 200);
  int fd = memfd_create(name.c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING | MFD_EXEC);
  if (fd < 0 && errno == EINVAL) fd = memfd_create(name.c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return sys::PathErr("copy", path, errno);
  return sys::Fd(fd);
}

// Whether the open program is a script: its interpreter reads it through /dev/fd/N.
bool IsScript(int fd) {
  char head[2];
  return pread(fd, head, sizeof head, 0) == 2 && head[0] == '#' && head[1] == '!';
}

// Blocks SIGINT, SIGTERM and SIGCHLD so that they are taken with sigwaitinfo while the child
// runs, and makes sure SIGCHLD is not ignored (an ignored SIGCHLD would let the system reap the
// child before we read its status). Everything is put back on destruction; interrupts that
// arrive after the child ended are dropped, as they were meant for the child.
class SignalInterception {
 public:
  SignalInterception() {
    sigemptyset(&waited_);
    sigaddset(&waited_, SIGINT);
    sigaddset(&waited_, SIGTERM);
    sigaddset(&waited_, SIGCHLD);
    pthread_sigmask(SIG_BLOCK, &waited_, &old_mask_);
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(SIGCHLD, &dfl, &old_chld_);
  }
  ~SignalInterception() {
    struct timespec zero = {0, 0};
    while (sigtimedwait(&waited_, nullptr, &zero) > 0) {
    }
    sigaction(SIGCHLD, &old_chld_, nullptr);
    pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
  }
  SignalInterception(const SignalInterception&) = delete;
  SignalInterception& operator=(const SignalInterception&) = delete;

  const sigset_t& waited() const { return waited_; }
  // For the child between fork and exec: what the program would have had without us.
  // Only async-signal-safe calls.
  void RestoreInChild() const {
    sigaction(SIGCHLD, &old_chld_, nullptr);
    sigprocmask(SIG_SETMASK, &old_mask_, nullptr);
  }

 private:
  sigset_t waited_;
  sigset_t old_mask_;
  struct sigaction old_chld_;
};

// Runs in the child after fork: reports why the program could not be started through the pipe.
[[noreturn]] void ExecChild(int exe_fd, bool script, char* const* argv,
                            const SignalInterception& signals, int error_fd) {
  signals.RestoreInChild();
  // Only the standard handles are passed on, and a script's own handle, which its interpreter
  // reads it from; the error pipe is close-on-exec.
  close_range(3, UINT_MAX, CLOSE_RANGE_CLOEXEC);
  if (script) fcntl(exe_fd, F_SETFD, 0);
  fexecve(exe_fd, argv, environ);
  int code = errno;
  while (write(error_fd, &code, sizeof code) < 0 && errno == EINTR) {
  }
  _exit(127);
}

// The child's start-up error number, or 0 when the program started (the pipe closed on exec).
int ReadStartError(int fd) {
  int code = 0;
  size_t got = 0;
  while (got < sizeof code) {
    ssize_t n = read(fd, reinterpret_cast<char*>(&code) + got, sizeof code - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  return got == sizeof code ? code : 0;
}

ChildEnd EndFromStatus(int status) {
  ChildEnd end;
  if (WIFSIGNALED(status)) {
    end.signaled = true;
    end.signal = WTERMSIG(status);
  } else {
    end.exitCode = WEXITSTATUS(status);
  }
  return end;
}

// Waits for the child, passing on the interrupts sent to us alone. A signal that a process sent
// has si_code <= 0 (kill, sigqueue, tgkill); one from the terminal driver went to the whole
// foreground group, child included, and forwarding it would deliver it twice.
ChildEnd WaitForwarding(pid_t pid, const SignalInterception& signals) {
  for (;;) {
    int status = 0;
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return EndFromStatus(status);
    if (done < 0 && errno != EINTR) break;
    siginfo_t info;
    int sig = sigwaitinfo(&signals.waited(), &info);
    if (sig < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if ((sig == SIGINT || sig == SIGTERM) && info.si_code <= 0) kill(pid, sig);
  }
  // Signals could not be waited for: wait plainly.
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return EndFromStatus(status);
}

}  // namespace

Result<File> SealedCopy(File& file, size_t limit) {
  const std::string& path = file.Name();
  int source = static_cast<int>(file.Handle());
  struct stat st;
  if (fstat(source, &st) != 0) return sys::PathErr("stat", path, errno);
  sys::Fd copy = TAVIX_TRY(CreateMemoryFile(path));

  constexpr size_t kBlock = 1 << 16;
  auto buffer = std::make_unique<char[]>(kBlock);
  size_t total = 0;
  while (total < limit) {
    size_t n = TAVIX_TRY(file.Read(buffer.get(), std::min(kBlock, limit - total)));
    if (n == 0) break;
    if (int code = sys::WriteFully(copy.get(), std::string_view(buffer.get(), n)); code != 0) {
      return sys::PathErr("copy", path, code);
    }
    total += n;
  }
  // Owner read and, when the file may be run by us, execute: a copy never runs where its file
  // could not, and an interpreter can still read a script through it.
  if (fchmod(copy.get(), RunnableByUs(source, st) ? 0500 : 0400) != 0) {
    return sys::PathErr("copy", path, errno);
  }
  if (fcntl(copy.get(), F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) !=
      0) {
    return sys::PathErr("seal", path, errno);
  }
  if (lseek(copy.get(), 0, SEEK_SET) != 0) return sys::PathErr("seek", path, errno);
  return File::Adopt(copy.Release(), path);
}

Result<ChildEnd> RunOpenExecutable(const File& file, const std::vector<std::string>& args) {
  std::vector<std::string> strings;
  strings.reserve(args.size() + 1);
  strings.push_back(file.Name());
  strings.insert(strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  // Carries the child's error number when the program cannot be started; closed by the start.
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return sys::PathErr("start", file.Name(), errno);
  sys::Fd error_read(pipe_fds[0]), error_write(pipe_fds[1]);
  int exe_fd = static_cast<int>(file.Handle());
  bool script = IsScript(exe_fd);
  SignalInterception signals;
  pid_t pid = fork();
  if (pid < 0) return sys::PathErr("start", file.Name(), errno);
  if (pid == 0) ExecChild(exe_fd, script, argv.data(), signals, error_write.get());
  error_write.Reset();
  if (int code = ReadStartError(error_read.get()); code != 0) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return sys::PathErr("start", file.Name(), code);
  }
  return WaitForwarding(pid, signals);
}

void StopUntilContinued() { raise(SIGSTOP); }

}  // namespace tavix::platform
