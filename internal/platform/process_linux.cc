// Child processes on Linux: started with posix_spawn in a process group of their own, fed and
// read through pipes with poll(), and killed as a whole group when their time is up.
#include "internal/platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "internal/base/format.h"
#include "internal/platform/fs.h"
#include "internal/platform/sys_linux.h"

extern char** environ;

namespace tavix::platform {

namespace {

using sys::Fd;

constexpr size_t kReadChunk = 64 * 1024;

bool IsExecutableFile(const std::string& path, int* code) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    *code = errno;
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    *code = EISDIR;
    return false;
  }
  if (::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) != 0) {
    *code = errno;
    return false;
  }
  return true;
}

Result<std::pair<Fd, Fd>> MakePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return sys::PathErr("pipe", "", errno);
  return std::make_pair(Fd(fds[0]), Fd(fds[1]));
}

Status SetNonBlocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
    return sys::PathErr("fcntl", "", errno);
  }
  return OkStatus();
}

// Keeps SIGPIPE from ending the whole program when the child closes its input early; writes to
// the pipe then fail with EPIPE instead.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_only, &old_);
    was_blocked_ = sigismember(&old_, SIGPIPE) == 1;
  }
  ~SigpipeGuard() {
    if (!was_blocked_) {
      // Consume the SIGPIPE our own writes raised before it could be delivered.
      sigset_t pipe_only;
      sigemptyset(&pipe_only);
      sigaddset(&pipe_only, SIGPIPE);
      sigset_t pending;
      sigpending(&pending);
      if (sigismember(&pending, SIGPIPE) == 1) {
        struct timespec zero = {0, 0};
        sigtimedwait(&pipe_only, nullptr, &zero);
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }

 private:
  sigset_t old_;
  bool was_blocked_ = false;
};

// One output stream of the child: the pipe we read and what has been kept of it.
struct OutputStream {
  Fd fd;
  std::string* out = nullptr;
  size_t seen = 0;
  bool open() const { return fd.valid(); }
};

int PollTimeoutMs(Clock::time_point now, Clock::time_point until) {
  if (until == Clock::time_point::max()) return -1;
  if (until <= now) return 0;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
  return static_cast<int>(std::min<int64_t>(ms, 60'000));
}

// A running child and everything needed to end it: its pid (which is also its process group)
// and, when the kernel offers one, a descriptor that becomes readable when it exits.
class Child {
 public:
  explicit Child(pid_t pid) : pid_(pid) {
    long fd = ::syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0) pidfd_.Reset(static_cast<int>(fd));
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() { Reap(); }

  int pidfd() const { return pidfd_.get(); }

  // Whether the group leader has exited. It is not reaped yet, so its pid (and with it the
  // group id) cannot be reused while we may still signal the group.
  bool Exited() const {
    siginfo_t info = {};
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
      return errno == ECHILD;  // reaped elsewhere: nothing is left to wait for
    }
    return info.si_pid == pid_;
  }

  void KillGroup() {
    if (!reaped_) ::kill(-pid_, SIGKILL);
  }

  // Waits for the leader and returns its exit code (128 + signal for a signal).
  int Reap() {
    if (reaped_) return exit_code_;
    reaped_ = true;
    int status = 0;
    pid_t got = sys::RetryEintr([&] { return ::waitpid(pid_, &status, 0); });
    if (got != pid_) {
      exit_code_ = -1;
    } else if (WIFEXITED(status)) {
      exit_code_ = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
      exit_code_ = 128 + WTERMSIG(status);
    } else {
      exit_code_ = -1;
    }
    return exit_code_;
  }

 private:
  pid_t pid_;
  Fd pidfd_;
  bool reaped_ = false;
  int exit_code_ = -1;
};

Result<std::string> ResolveProgram(const std::string& program) {
  if (program.find('/') == std::string::npos) return LookPath(program);
  auto path = LookPath(program);
  if (!path.ok()) return path.error();
  if (!path->empty() && path->front() == '/') return *path;
  // A relative path names a file relative to our working folder, not the child's.
  return AbsolutePath(*path);
}

}  // namespace

Result<std::string> LookPath(const std::string& program) {
  if (program.empty()) return Error("exec: no command");
  int code = 0;
  if (program.find('/') != std::string::npos) {
    if (IsExecutableFile(program, &code)) return program;
    return Errorf("exec: %q: %w", program, sys::PathErr("stat", program, code));
  }
  std::string search = GetEnv("PATH");
  size_t start = 0;
  while (start <= search.size()) {
    size_t end = search.find(':', start);
    if (end == std::string::npos) end = search.size();
    std::string dir = search.substr(start, end - start);
    start = end + 1;
    // Relative entries (including the empty one, meaning ".") would run whatever lies in the
    // current folder; they are skipped.
    if (dir.empty() || dir.front() != '/') continue;
    std::string candidate = dir + (dir.back() == '/' ? "" : "/") + program;
    if (IsExecutableFile(candidate, &code)) return candidate;
  }
  return Errorf("exec: %q: executable file not found in $PATH", program);
}

std::vector<std::string> CurrentEnvironment() {
  std::vector<std::string> out;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    out.emplace_back(*entry);
  }
  return out;
}

std::string GetEnv(const std::string& name) {
  const char* value = ::getenv(name.c_str());
  return value == nullptr ? std::string() : std::string(value);
}

Result<ProcessResult> RunProcess(const Context& ctx, const ProcessSpec& spec) {
  if (auto err = ctx.Err()) return *err;
  const std::string path = TAVIX_TRY(ResolveProgram(spec.program));
  if (!spec.dir.empty()) {
    struct stat st;
    if (::stat(spec.dir.c_str(), &st) != 0) return sys::PathErr("chdir", spec.dir, errno);
    if (!S_ISDIR(st.st_mode)) return sys::PathErr("chdir", spec.dir, ENOTDIR);
  }

  ProcessResult result;
  int null_fd = sys::RetryEintr([] { return ::open("/dev/null", O_RDWR | O_CLOEXEC); });
  if (null_fd < 0) return sys::PathErr("open", "/dev/null", errno);
  Fd dev_null(null_fd);

  // Standard input: a pipe carrying stdinData, or nothing at all.
  Fd stdin_write, stdin_child;
  if (!spec.stdinData.empty()) {
    auto [r, w] = TAVIX_TRY(MakePipe());
    stdin_child = std::move(r);
    stdin_write = std::move(w);
    TAVIX_RETURN_IF_ERROR(SetNonBlocking(stdin_write.get()));
  }
  OutputStream out_stream, err_stream;
  Fd stdout_child, stderr_child;
  {
    auto [r, w] = TAVIX_TRY(MakePipe());
    out_stream.fd = std::move(r);
    stdout_child = std::move(w);
  }
  out_stream.out = &result.output;
  if (spec.stderrMode == ProcessSpec::Stderr::kSeparate) {
    auto [r, w] = TAVIX_TRY(MakePipe());
    err_stream.fd = std::move(r);
    stderr_child = std::move(w);
    err_stream.out = &result.errorOutput;
  }

  int wake_raw = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_raw < 0) return sys::PathErr("eventfd", "", errno);
  Fd wake(wake_raw);

  sys::SpawnRequest request;
  request.path = path;
  request.argv.push_back(spec.program);
  request.argv.insert(request.argv.end(), spec.args.begin(), spec.args.end());
  request.env = spec.env;
  request.dir = spec.dir;
  request.stdinFd = stdin_child.valid() ? stdin_child.get() : dev_null.get();
  request.stdoutFd = stdout_child.get();
  switch (spec.stderrMode) {
    case ProcessSpec::Stderr::kDiscard: request.stderrFd = dev_null.get(); break;
    case ProcessSpec::Stderr::kMerge: request.stderrFd = stdout_child.get(); break;
    case ProcessSpec::Stderr::kSeparate: request.stderrFd = stderr_child.get(); break;
  }
  auto pid = sys::Spawn(request);
  if (!pid.ok()) return pid.error();
  Child child(*pid);
  // Only the child holds its ends now; our copies would keep the pipes from reporting the end.
  stdin_child.Reset();
  stdout_child.Reset();
  stderr_child.Reset();
  dev_null.Reset();

  SigpipeGuard sigpipe_guard;
  const int wake_fd = wake.get();
  Context::Registration on_done = ctx.OnDone([wake_fd] {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_fd, &one, sizeof one);
  });

  const Clock::time_point started = Clock::now();
  const Clock::time_point limit = spec.timeout ? started + *spec.timeout : Clock::time_point::max();
  Clock::time_point line_limit =
      spec.lineTimeout ? started + *spec.lineTimeout : Clock::time_point::max();
  Clock::time_point drain_until = Clock::time_point::max();
  bool leader_exited = false;
  bool killed = false;
  size_t stdin_offset = 0;

  auto kill_group = [&] {
    if (killed) return;
    killed = true;
    child.KillGroup();
    drain_until = std::min(drain_until, Clock::now() + spec.killDrain);
  };

  std::string chunk(kReadChunk, '\0');
  auto read_stream = [&](OutputStream& stream) {
    ssize_t n = sys::RetryEintr([&] { return ::read(stream.fd.get(), chunk.data(), chunk.size()); });
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) {
      stream.fd.Reset();
      return;
    }
    size_t got = static_cast<size_t>(n);
    if (stream.out == &result.output && spec.onOutput) {
      spec.onOutput(std::string_view(chunk.data(), got));
      return;
    }
    stream.seen += got;
    if (spec.lineTimeout && &stream == &out_stream &&
        std::memchr(chunk.data(), '\n', got) != nullptr) {
      line_limit = Clock::now() + *spec.lineTimeout;
    }
    if (stream.out->size() < spec.outputCap) {
      size_t kept = std::min(got, spec.outputCap - stream.out->size());
      stream.out->append(chunk.data(), kept);
    }
    if (stream.seen > spec.outputCap && !result.overCap) {
      result.overCap = true;
      if (!spec.keepRunningOverCap) kill_group();
    }
  };

  for (;;) {
    Clock::time_point now = Clock::now();
    if (!killed && !leader_exited) {
      if (auto err = ctx.Err()) {
        if (Is(*err, DeadlineExceeded())) {
          result.timedOut = true;
        } else {
          result.canceled = true;
        }
        kill_group();
      } else if (now >= limit || now >= line_limit) {
        result.timedOut = true;
        kill_group();
      }
    }
    if (leader_exited && !out_stream.open() && !err_stream.open()) break;
    if (now >= drain_until) break;

    pollfd fds[5];
    int count = 0;
    int out_index = -1, err_index = -1, in_index = -1, pid_index = -1;
    if (out_stream.open()) {
      out_index = count;
      fds[count++] = {out_stream.fd.get(), POLLIN, 0};
    }
    if (err_stream.open()) {
      err_index = count;
      fds[count++] = {err_stream.fd.get(), POLLIN, 0};
    }
    if (stdin_write.valid()) {
      in_index = count;
      fds[count++] = {stdin_write.get(), POLLOUT, 0};
    }
    if (!leader_exited && child.pidfd() >= 0) {
      pid_index = count;
      fds[count++] = {child.pidfd(), POLLIN, 0};
    }
    const int wake_index = count;
    fds[count++] = {wake_fd, POLLIN, 0};

    Clock::time_point until =
        killed || leader_exited ? drain_until : std::min({drain_until, limit, line_limit});
    int timeout_ms = PollTimeoutMs(now, until);
    // Without a pid descriptor the leader's exit is noticed by looking every few milliseconds.
    if (!leader_exited && child.pidfd() < 0 && (timeout_ms < 0 || timeout_ms > 20)) timeout_ms = 20;
    int ready = ::poll(fds, static_cast<nfds_t>(count), timeout_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      kill_group();
      break;
    }

    if (out_index >= 0 && fds[out_index].revents != 0) read_stream(out_stream);
    if (err_index >= 0 && fds[err_index].revents != 0) read_stream(err_stream);
    if (in_index >= 0 && fds[in_index].revents != 0) {
      if ((fds[in_index].revents & (POLLERR | POLLHUP)) != 0) {
        stdin_write.Reset();  // the child closed its input; the rest is not wanted
      } else {
        std::string_view rest = std::string_view(spec.stdinData).substr(stdin_offset);
        ssize_t n = sys::RetryEintr(
            [&] { return ::write(stdin_write.get(), rest.data(), std::min(rest.size(), kReadChunk)); });
        if (n > 0) stdin_offset += static_cast<size_t>(n);
        if ((n < 0 && errno != EAGAIN) || stdin_offset == spec.stdinData.size()) {
          stdin_write.Reset();
        }
      }
    }
    if (fds[wake_index].revents != 0) {
      uint64_t value;
      [[maybe_unused]] ssize_t n = ::read(wake_fd, &value, sizeof value);
    }
    bool exited_now = pid_index >= 0 ? fds[pid_index].revents != 0
                                     : (!leader_exited && child.Exited());
    if (exited_now && !leader_exited) {
      leader_exited = true;
      stdin_write.Reset();
      // Whatever the leader left running in its group (background children holding our pipes)
      // ends with it; the output already written stays readable.
      child.KillGroup();
      drain_until = std::min(drain_until, Clock::now() + spec.killDrain);
    }
  }

  on_done = Context::Registration();
  stdin_write.Reset();
  out_stream.fd.Reset();
  err_stream.fd.Reset();
  if (!leader_exited) child.KillGroup();
  result.exitCode = child.Reap();
  return result;
}

}  // namespace tavix::platform
