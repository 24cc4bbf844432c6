// Long-running child programs on POSIX.
#include "internal/platform/child.h"
#include "internal/platform/child_linux.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <thread>

#include "internal/base/format.h"

// The process's own environment, handed to the child when the caller passes no entries.
extern char** environ;

namespace tavix::platform {

Result<std::unique_ptr<ChildProcess>> ChildProcess::Start(const std::string& program,
                                                          const std::vector<std::string>& args,
                                                          const std::vector<std::string>& env) {
  // O_CLOEXEC keeps both pipe ends out of any program started later; the dup2 action below gives
  // the child a copy without the flag, so its standard output stays open across the exec.
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return Errorf("pipe: %s", std::strerror(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);  // the child must see signals we keep blocked
  // An ignored SIGINT, SIGTERM or SIGPIPE would carry over the exec, so these three are set back
  // to default handling and Send's interrupt and terminate can end the child.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  // argv[0] is program as given, then args and a terminating null; the pointers borrow from
  // strings that outlive the spawn call.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& entry : env) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);

  pid_t pid = 0;
  // posix_spawnp searches PATH when program has no slash, and it returns an error number instead
  // of setting errno, hence strerror(rc) below.
  int rc = posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(),
                        env.empty() ? environ : envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // Our copy of the write end is closed in every case, so that reads see end of file once the
  // child and its descendants stop writing.
  close(pipe_fds[1]);
  if (rc != 0) {
    close(pipe_fds[0]);
    return Errorf("start %s: %s", program, std::strerror(rc));
  }
  auto state = std::make_unique<State>();
  state->pid = pid;
  state->out_fd = pipe_fds[0];
  return std::unique_ptr<ChildProcess>(new ChildProcess(std::move(state)));
}

ChildProcess::ChildProcess(std::unique_ptr<State> state) : state_(std::move(state)) {}

ChildProcess::~ChildProcess() {
  // A child still running is killed and waited for so it does not remain a zombie; the read end is
  // closed either way.
  if (!state_->reaped) {
    kill(state_->pid, SIGKILL);
    waitpid(state_->pid, &state_->status, 0);
  }
  close(state_->out_fd);
}

Result<std::string> ChildProcess::ReadLine(Clock::duration timeout) {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    // Lines already buffered are returned first, so one read that brought several lines serves
    // several calls without polling.
    if (size_t nl = buffered_.find('\n'); nl != std::string::npos) {
      std::string line = buffered_.substr(0, nl);
      buffered_.erase(0, nl + 1);
      return line;
    }
    // The time left is recomputed each round; e.g. a 1 s timeout with 300 ms already spent polls
    // for at most 700 ms.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return Error("timed out waiting for a line");
    pollfd fd{state_->out_fd, POLLIN, 0};
    int ready = poll(&fd, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) return Errorf("poll: %s", std::strerror(errno));
    // Zero means the poll timed out and EINTR means a signal cut it short; both go back to the
    // deadline check above.
    if (ready <= 0) continue;
    char chunk[4096];
    ssize_t n = read(state_->out_fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    // Zero bytes means every writer has closed the pipe; a partial line left in buffered_ is not
    // returned.
    if (n <= 0) return Error("the program closed its output");
    buffered_.append(chunk, static_cast<size_t>(n));
  }
}

Status ChildProcess::Send(Signal signal) {
  int number = signal == Signal::kInterrupt ? SIGINT : signal == Signal::kTerminate ? SIGTERM : SIGKILL;
  // Once Wait has reaped the child its pid may belong to another process, so no signal is sent
  // then.
  if (state_->reaped || kill(state_->pid, number) != 0) return Error("the program is not running");
  return OkStatus();
}

Result<int> ChildProcess::Wait(Clock::duration timeout) {
  auto deadline = Clock::now() + timeout;
  // Polls with WNOHANG every 5 ms until the child ends or the deadline passes; after reaping,
  // later calls return the saved status at once.
  while (!state_->reaped) {
    pid_t done = waitpid(state_->pid, &state_->status, WNOHANG);
    if (done == state_->pid) {
      state_->reaped = true;
      break;
    }
    if (Clock::now() >= deadline) return Error("timed out waiting for the program to end");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (WIFEXITED(state_->status)) return WEXITSTATUS(state_->status);
  // A child ended by a signal reports 128 plus its number, e.g. SIGKILL (9) gives 137.
  return 128 + WTERMSIG(state_->status);
}

Result<std::string> ChildProcess::Mark() const { return ProcessMark(state_->pid); }

Result<size_t> ChildProcess::PeakResidentBytes() const {
  std::ifstream status("/proc/" + std::to_string(state_->pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // VmHWM is given in kB, e.g. "VmHWM:   2048 kB" yields 2097152 bytes; stoull skips the leading
    // blanks and stops at the unit.
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  }
  return Error("no peak memory figure for the program");
}

}  // namespace tavix::platform
