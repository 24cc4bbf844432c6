// Running the launcher in the tests the POSIX way: spawned with its standard handles on files,
// signalled, stopped and continued.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "cmd/tavix-launcher/launcher_test_harness.h"

extern char** environ;

namespace tavix::launcher::testing {
namespace {

// Polls the file every 5 ms for up to 60 s. It returns false early once the process has ended,
// since the text can then never appear.
bool WaitForText(const fs::path& file, std::string_view text, pid_t pid) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    if (ReadFile(file).find(text) != std::string::npos) return true;
    int status;
    if (waitpid(pid, &status, WNOHANG) == pid) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

}  // namespace

std::string Shown(const fs::path& path) { return path.string(); }

std::map<std::string, std::string> TreeState(const fs::path& root) {
  std::map<std::string, std::string> state;
  // Each entry, links included, maps to its mode, size and modification time in seconds and
  // nanoseconds. lstat describes a link itself rather than its target, and an entry that cannot be
  // examined is skipped.
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    struct stat st;
    if (lstat(entry.path().c_str(), &st) != 0) continue;
    state[entry.path().string()] =
        Format("%d %d %d %d", static_cast<int64_t>(st.st_mode), static_cast<int64_t>(st.st_size),
               static_cast<int64_t>(st.st_mtim.tv_sec), static_cast<int64_t>(st.st_mtim.tv_nsec));
  }
  return state;
}

std::vector<std::string> LaunchEnvironment(const std::string& app_mode,
                                           const std::string& fault_point) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    // Display variables are dropped, so the launcher has no display and reports errors on standard
    // error, where the tests read them. Inherited test variables are dropped so that only the
    // values given here apply.
    if (entry.rfind("DISPLAY=", 0) == 0 || entry.rfind("WAYLAND_DISPLAY=", 0) == 0 ||
        entry.rfind("TAVIX_TEST_APP_MODE=", 0) == 0 || entry.rfind("TAVIX_FAULT_POINT=", 0) == 0) {
      continue;
    }
    env.push_back(entry);
  }
  // An empty value adds nothing. For example, app_mode "exit=3" becomes
  // TAVIX_TEST_APP_MODE=exit=3.
  if (!app_mode.empty()) env.push_back("TAVIX_TEST_APP_MODE=" + app_mode);
  if (!fault_point.empty()) env.push_back("TAVIX_FAULT_POINT=" + fault_point);
  return env;
}

LaunchResult RunProgram(const fs::path& program, const fs::path& scratch,
                        const LaunchOptions& options) {
  // The standard handles are files in scratch. Output is read only after the process ends, and
  // stdout is polled for the ready line while it runs.
  fs::path in = scratch / "stdin", out = scratch / "stdout", err = scratch / "stderr";
  WriteFile(in, options.input);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

  // argv[0] is the program path, followed by the arguments unchanged. The char pointers stay valid
  // because the strings live until the spawn returns.
  std::vector<std::string> argv_strings{program.string()};
  argv_strings.insert(argv_strings.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  for (auto& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_strings = LaunchEnvironment(options.app_mode, options.fault_point);
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);

  LaunchResult result;
  pid_t pid = -1;
  int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    ADD_FAILURE() << "could not start " << program << ": " << spawned;
    return result;
  }
  // The signal waits for the application's ready line on stdout. If that line never comes, the
  // test fails and the wait below still runs.
  if (options.signal_when_ready != 0) {
    if (WaitForText(out, "ready\n", pid)) {
      kill(pid, options.signal_when_ready);
    } else {
      ADD_FAILURE() << "the application never became ready";
    }
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  int status = 0;
  bool stopped = false;
  for (;;) {
    // WUNTRACED also reports a stop. A launcher halted at its fault point is handed to
    // when_stopped while still stopped, then continued with SIGCONT and waited for again.
    pid_t done = waitpid(pid, &status, WNOHANG | WUNTRACED);
    if (done == pid && WIFSTOPPED(status)) {
      stopped = true;
      if (options.when_stopped) options.when_stopped();
      kill(pid, SIGCONT);
      continue;
    }
    if (done == pid) break;
    // After two minutes the launcher is killed and reaped, so no process outlives the test.
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      ADD_FAILURE() << "the launcher did not finish";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // A requested fault point must have stopped the launcher at least once. Otherwise the step was
  // never reached.
  if (!options.fault_point.empty() && !stopped) {
    ADD_FAILURE() << "the launcher never reached " << options.fault_point;
  }
  // Only a normal exit sets exitCode. A launcher ended by a signal fails the test, and exitCode
  // keeps its default.
  if (WIFEXITED(status)) {
    result.exitCode = WEXITSTATUS(status);
  } else {
    ADD_FAILURE() << "the launcher was ended by signal " << WTERMSIG(status);
  }
  result.out = ReadFile(out);
  result.err = ReadFile(err);
  return result;
}

}  // namespace tavix::launcher::testing
