// Starting child processes with posix_spawn: exact handles, no inherited descriptors, default
// signal dispositions and a process group of their own.
#include <signal.h>
#include <fcntl.h>
#include <spawn.h>

#include "internal/platform/sys_linux.h"

namespace tavix::platform::sys {

namespace {

// posix_spawn's attribute and file-action objects, destroyed on every way out.
struct SpawnSetup {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  bool attr_ready = false;
  bool actions_ready = false;
  ~SpawnSetup() {
    if (attr_ready) posix_spawnattr_destroy(&attr);
    if (actions_ready) posix_spawn_file_actions_destroy(&actions);
  }
};

std::vector<char*> CStrings(const std::vector<std::string>& items) {
  std::vector<char*> out;
  out.reserve(items.size() + 1);
  for (const std::string& item : items) out.push_back(const_cast<char*>(item.c_str()));
  out.push_back(nullptr);
  return out;
}

}  // namespace

Result<pid_t> Spawn(const SpawnRequest& request) {
  auto failed = [&](int code) { return PathErr("fork/exec", request.path, code); };
  SpawnSetup setup;
  if (int rc = posix_spawnattr_init(&setup.attr); rc != 0) return failed(rc);
  setup.attr_ready = true;
  if (int rc = posix_spawn_file_actions_init(&setup.actions); rc != 0) return failed(rc);
  setup.actions_ready = true;

  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (request.newSession) {
    flags |= POSIX_SPAWN_SETSID;
  } else if (request.newProcessGroup) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&setup.attr, 0);
  }
  posix_spawnattr_setflags(&setup.attr, flags);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&setup.attr, &none);
  // Signals we ignore (SIGPIPE, typically) would stay ignored across exec; the child gets the
  // defaults instead.
  sigset_t all;
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  posix_spawnattr_setsigdefault(&setup.attr, &all);

  // A handle that is itself one of 0-2 (our own standard handles were closed) is moved out of
  // the way first, so that one dup2 cannot overwrite the source of the next.
  int handles[3] = {request.stdinFd, request.stdoutFd, request.stderrFd};
  Fd moved[3];
  for (int target = 0; target < 3; ++target) {
    if (handles[target] < 0) return failed(EBADF);
    if (handles[target] < 3) {
      moved[target].Reset(::fcntl(handles[target], F_DUPFD_CLOEXEC, 3));
      if (!moved[target].valid()) return failed(errno);
      handles[target] = moved[target].get();
    }
  }
  for (int target = 0; target < 3; ++target) {
    posix_spawn_file_actions_adddup2(&setup.actions, handles[target], target);
  }
  // Descriptors that some library opened without close-on-exec must not reach the child.
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
  if (!request.dir.empty()) {
    posix_spawn_file_actions_addchdir_np(&setup.actions, request.dir.c_str());
  }

  std::vector<char*> argv = CStrings(request.argv);
  std::vector<char*> envp = CStrings(request.env);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, request.path.c_str(), &setup.actions, &setup.attr, argv.data(),
                       envp.data());
  if (rc != 0) return failed(rc);
  return pid;
}

}  // namespace tavix::platform::sys
