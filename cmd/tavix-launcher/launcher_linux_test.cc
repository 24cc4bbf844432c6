// The launcher's behaviour that exists the POSIX way only: scripts started by their interpreter,
// descriptors, signals, a terminal's process group, permission bits, and a stop between the check
// and the start.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "cmd/tavix-launcher/launcher_test_harness.h"

namespace tavix::launcher::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;

// A script's interpreter reads the program through a descriptor that must outlive the start.
TEST_F(LauncherTest, StartsAScriptWithItsArgumentsHandlesAndExitCode) {
  Installation install(dir_.path());
  install.ReplaceApplication(
      "#!/bin/sh\n"
      "for a in \"$@\"; do printf '%s|' \"$a\"; done\n"
      "read line; echo \"in:$line\"; echo \"err:$line\" >&2\n"
      "exit 7\n");
  LaunchResult result = Launch(install, {.args = {"-project", "a b", "", "x"}, .input = "hi\n"});
  EXPECT_EQ(result.exitCode, 7);
  EXPECT_EQ(result.out, "-project|a b||x|in:hi\n");
  EXPECT_EQ(result.err, "err:hi\n");
}

TEST_F(LauncherTest, ACompiledApplicationGetsNoDescriptorButTheStandardOnes) {
  Installation install(dir_.path());
  LaunchResult result = Launch(install, {.app_mode = "descriptors"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, "descriptors:\n");
}

TEST_F(LauncherTest, ChildEndedBySignalGivesMinusOne) {
  Installation install(dir_.path());
  LaunchResult result = Launch(install, {.app_mode = "kill-self"});
  EXPECT_EQ(result.exitCode, 255);  // -1 as an exit status
  EXPECT_THAT(result.err, IsEmpty());
}

TEST_F(LauncherTest, InterruptReachesTheChildAndTheLauncherPassesItsCodeOn) {
  Installation install(dir_.path());
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    LaunchResult result = Launch(install, {.app_mode = "wait-signal", .signal_when_ready = sig});
    EXPECT_EQ(result.out, Format("ready\ngot %d x1\n", sig));
    EXPECT_EQ(result.exitCode, 40 + sig);
    EXPECT_THAT(result.err, IsEmpty());
  }
}

// A terminal's interrupt goes to the whole foreground group: the application gets it once, and the
// launcher survives it.
TEST_F(LauncherTest, TerminalInterruptReachesTheChildOnce) {
  Installation install(dir_.path());
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  std::string slave = ptsname(master);
  std::string program = install.launcher().string();
  std::vector<std::string> env_strings = LaunchEnvironment("wait-signal");
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  char* argv[] = {program.data(), nullptr};

  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // A new session whose controlling terminal is the pseudo-terminal.
    setsid();
    int fd = open(slave.c_str(), O_RDWR);
    if (fd < 0 || ioctl(fd, TIOCSCTTY, 0) != 0) _exit(120);
    dup2(fd, 0), dup2(fd, 1), dup2(fd, 2);
    if (fd > 2) close(fd);
    execve(program.c_str(), argv, envp.data());
    _exit(121);
  }
  std::string output;
  auto read_some = [&](int timeout_ms) {
    struct pollfd p = {master, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return false;
    char buffer[256];
    ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) return false;
    output.append(buffer, static_cast<size_t>(n));
    return true;
  };
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (output.find("ready") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    if (!read_some(100)) continue;
  }
  ASSERT_THAT(output, HasSubstr("ready"));
  ASSERT_EQ(write(master, "\x03", 1), 1);  // the terminal's interrupt character
  while (read_some(2000)) {
  }
  int status = 0;
  waitpid(pid, &status, 0);
  close(master);
  EXPECT_THAT(output, HasSubstr("got 2 x1"));
  ASSERT_TRUE(WIFEXITED(status)) << "the launcher was ended by a signal";
  EXPECT_EQ(WEXITSTATUS(status), 42);
}

TEST_F(LauncherTest, ApplicationThatCannotStartIsShownWithoutPrefix) {
  Installation install(dir_.path());
  fs::permissions(install.Application(), fs::perms(0644));
  ExpectRefused(install, "start " + install.Application().string() + ": permission denied");
}

#if TAVIX_FAULT_POINTS
// The application is rewritten in place (the same file, new bytes) after the launcher checked it
// and before it starts it: what runs is what was checked.
TEST_F(LauncherTest, AnApplicationRewrittenAfterTheCheckRunsAsChecked) {
  struct Case {
    const char* name;
    std::string checked;    // empty: the test application
    std::string rewritten;
    std::string expected_out;
    int expected_code;
  };
  const Case cases[] = {
      {"compiled", "", ReadFile("/bin/echo"), "", 0},
      {"script", "#!/bin/sh\necho checked \"$@\"\nexit 5\n",
       "#!/bin/sh\necho rewritten \"$@\"\nexit 6\n", "checked arg\n", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir base;
    Installation install(base.path());
    if (!c.checked.empty()) install.ReplaceApplication(c.checked);
    struct stat before, after;
    ASSERT_EQ(stat(install.Application().c_str(), &before), 0);
    LaunchResult result = Launch(install, {.args = {"arg"},
                                           .fault_point = "application-verified",
                                           .when_stopped = [&] {
                                             WriteFile(install.Application(), c.rewritten);
                                           }});
    ASSERT_EQ(stat(install.Application().c_str(), &after), 0);
    ASSERT_EQ(after.st_ino, before.st_ino) << "the file was replaced, not rewritten";
    ASSERT_EQ(ReadFile(install.Application()), c.rewritten);
    EXPECT_EQ(result.exitCode, c.expected_code) << result.err;
    if (c.checked.empty()) {
      AppReport report = ParseReport(result.out);
      EXPECT_EQ(report.exe, install.Application().string()) << result.out;
      EXPECT_EQ(report.args, std::vector<std::string>{"arg"});
    } else {
      EXPECT_EQ(result.out, c.expected_out);
    }
  }
}
#endif

}  // namespace
}  // namespace tavix::launcher::testing
