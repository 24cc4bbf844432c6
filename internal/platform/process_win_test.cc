// Child processes on Windows: command-line quoting, pipes, limits, job objects and the program
// search.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/platform/child.h"
#include "internal/platform/fs.h"
#include "internal/platform/process.h"
#include "internal/platform/process_control.h"
#include "internal/platform/test_support.h"

namespace tavix::platform {
namespace {

using testing::ScratchDir;

// ExecutablePath is slash-separated, so cutting at the last '/' leaves the test binary's folder,
// where the helper executable sits.
std::string Helper() {
  auto self = ExecutablePath();
  EXPECT_TRUE(self.ok());
  return self->substr(0, self->rfind('/')) + "/tavix_platform_test_child.exe";
}

// An empty env is filled from the current environment. On failure, the test is marked failed and a
// default result is returned so callers can still compare fields.
ProcessResult RunHelper(std::vector<std::string> args, ProcessSpec spec = {}) {
  spec.program = Helper();
  spec.args = std::move(args);
  if (spec.env.empty()) spec.env = CurrentEnvironment();
  auto result = RunProcess(Context::Background(), spec);
  EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().Message());
  return result.ok() ? *result : ProcessResult{};
}

TEST(ProcessWinTest, ArgumentsArriveAsGiven) {
  // Spaces, quotes, backslashes before quotes and at the end, empty and non-ASCII arguments.
  std::vector<std::string> args = {"plain", "two words", "", "say \"hi\"", "C:\\dir\\",
                                   "a\\\\\"b", "\\\\server\\share", "tab\there", "Grüße ✓"};
  std::vector<std::string> passed = {"args"};
  passed.insert(passed.end(), args.begin(), args.end());
  ProcessResult result = RunHelper(passed);
  EXPECT_EQ(result.exitCode, 0);
  std::string expected;
  // The expected output is each argument followed by a newline, in order.
  for (const auto& arg : args) expected += arg + "\n";
  EXPECT_EQ(result.output, expected);
}

TEST(ProcessWinTest, InputOutputAndExitCode) {
  ProcessSpec spec;
  spec.stdinData = std::string(300000, 'a') + "end";  // more than one pipe buffer
  // The echo must match byte for byte, which needs several partial writes that each advance the
  // input offset.
  ProcessResult echoed = RunHelper({"cat"}, spec);
  EXPECT_EQ(echoed.output, spec.stdinData);
  EXPECT_EQ(RunHelper({"exit", "7"}).exitCode, 7);
}

TEST(ProcessWinTest, EnvironmentIsExactlyTheOneGiven) {
  ProcessSpec spec;
  spec.env = CurrentEnvironment();
  // The variable appears only when it is placed in spec.env. The default run below takes the
  // current environment, which lacks it, so it prints an empty line.
  spec.env.push_back("TAVIX_TEST_VALUE=given");
  EXPECT_EQ(RunHelper({"env"}, spec).output, "given\n");
  EXPECT_EQ(RunHelper({"env"}).output, "\n");
}

TEST(ProcessWinTest, OutputCapEndsTheProgram) {
  ProcessSpec spec;
  spec.outputCap = 1000;
  // With keepRunningOverCap left false, exceeding the cap kills the program, and exactly outputCap
  // bytes are kept.
  ProcessResult result = RunHelper({"flood"}, spec);
  EXPECT_TRUE(result.overCap);
  EXPECT_EQ(result.output.size(), 1000u);
}

// Waits up to two seconds for the process to end. A process that cannot be opened counts as not
// running.
bool Running(DWORD pid) {
  HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (process == nullptr) return false;
  bool running = ::WaitForSingleObject(process, 2000) == WAIT_TIMEOUT;
  ::CloseHandle(process);
  return running;
}

TEST(ProcessWinTest, TimeLimitEndsTheWholeTree) {
  ProcessSpec spec;
  spec.timeout = std::chrono::seconds(2);
  ProcessResult result = RunHelper({"tree"}, spec);
  EXPECT_TRUE(result.timedOut);
  ASSERT_FALSE(result.output.empty());
  // In "tree" mode the helper prints its grandchild's process id. The two-second limit must have
  // ended that process along with the child.
  DWORD grandchild = static_cast<DWORD>(std::stoul(result.output));
  EXPECT_FALSE(Running(grandchild)) << "the grandchild outlived the limit";
}

TEST(ProcessWinTest, CancelEndsTheProgram) {
  // The context's one-second deadline ends the wait, and RunProcess reports it as timedOut, not
  // canceled.
  auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::seconds(1));
  ProcessSpec spec;
  spec.program = Helper();
  spec.args = {"wait"};
  spec.env = CurrentEnvironment();
  auto result = RunProcess(ctx, spec);
  ASSERT_TRUE(result.ok());
  EXPECT_TRUE(result->timedOut);
}

TEST(ProcessWinTest, ChildProcessReadsLinesAndIsKilled) {
  auto child = ChildProcess::Start(Helper(), {"tree"});
  ASSERT_TRUE(child.ok()) << child.error().Message();
  auto line = (*child)->ReadLine(std::chrono::seconds(20));
  ASSERT_TRUE(line.ok()) << line.error().Message();
  DWORD grandchild = static_cast<DWORD>(std::stoul(*line));
  EXPECT_TRUE((*child)->Send(ChildProcess::Signal::kKill).ok());
  auto code = (*child)->Wait(std::chrono::seconds(20));
  ASSERT_TRUE(code.ok());
  // A kill is expected to report 137 as the exit code, and the grandchild must be gone too.
  EXPECT_EQ(*code, 137);
  EXPECT_FALSE(Running(grandchild));
}

TEST(ProcessWinTest, LookPathUsesExtensionsAndSkipsAppAliases) {
  ScratchDir scratch;
  scratch.Mkdir("Microsoft");
  scratch.Mkdir("Microsoft/WindowsApps");
  scratch.Write("Microsoft/WindowsApps/tool.exe", "stub");
  scratch.Mkdir("real");
  scratch.Write("real/tool.exe", "program");
  scratch.Write("real/script.cmd", "@echo off");
  std::string old_path = GetEnv("PATH");
  // The "relative" entry is skipped, and the WindowsApps folder holds a plain file refused only
  // for its path. The real tool and the .cmd script are then found through PATHEXT.
  ASSERT_TRUE(SetEnv("PATH", "relative;" + scratch.path() + "/Microsoft/WindowsApps;" +
                                 scratch.path() + "/real").ok());
  auto tool = LookPath("tool");
  auto script = LookPath("script");
  auto missing = LookPath("nothing");
  // PATH is restored before any ASSERT can return early, so a failure never leaves the process
  // environment changed.
  ASSERT_TRUE(SetEnv("PATH", old_path).ok());
  ASSERT_TRUE(tool.ok()) << tool.error().Message();
  EXPECT_EQ(*tool, scratch.path() + "/real/tool.exe");
  ASSERT_TRUE(script.ok());
  EXPECT_EQ(*script, scratch.path() + "/real/script.cmd");
  EXPECT_FALSE(missing.ok());
}

}  // namespace
}  // namespace tavix::platform
