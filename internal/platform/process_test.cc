/*
 * Exercises RunProcess, LookPath and the environment accessors on POSIX, mostly with short sh -c
 * scripts built by Shell and run through RunNow. The cases cover output and exit codes, standard
 * error modes, standard input, environment and folder, start-up errors, the output cap, time
 * limits and cancellation. ProcessEnded and OpenDescriptorCount read /proc to show that killed
 * groups are gone and nothing is left open or unreaped.
 */
#include "internal/platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/base/text.h"
#include "internal/platform/test_support.h"

namespace tavix::platform {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// Passes this process's environment on, since the child gets exactly spec.env and nothing
// inherited, as the env test shows.
ProcessSpec Shell(const std::string& script) {
  ProcessSpec spec;
  spec.program = "sh";
  spec.args = {"-c", script};
  spec.env = CurrentEnvironment();
  return spec;
}

Result<ProcessResult> RunNow(const ProcessSpec& spec) {
  return RunProcess(Context::Background(), spec);
}

size_t OpenDescriptorCount() {
  size_t count = 0;
  DIR* dir = ::opendir("/proc/self/fd");
  // Counts entries of /proc/self/fd except "." and "..", including the one the open DIR uses; that
  // one is there on every call, so counts still compare.
  while (dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(dir);
  return count;
}

// True once pid is gone or only a zombie waiting for its new parent.
bool ProcessEnded(pid_t pid) {
  for (auto until = Clock::now() + 3s; Clock::now() < until; std::this_thread::sleep_for(20ms)) {
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    auto close_paren = line.rfind(')');
    // The state letter follows the name's closing parenthesis and a space, so it sits at
    // close_paren + 2; rfind copes with a name holding ')' itself.
    if (close_paren != std::string::npos && close_paren + 2 < line.size() &&
        line[close_paren + 2] == 'Z') {
      return true;
    }
  }
  return false;
}

TEST(ProcessTest, CapturesOutputAndExitStatus) {
  struct Case {
    std::string script;
    int exitCode;
    std::string output;
  } cases[] = {
      {"printf hello", 0, "hello"},
      {"echo partial; exit 3", 3, "partial\n"},
      {"kill -TERM $$", 128 + SIGTERM, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    auto result = RunNow(Shell(c.script));
    ASSERT_TRUE(result.ok()) << result.error().Message();
    EXPECT_EQ(result->exitCode, c.exitCode);
    EXPECT_EQ(result->output, c.output);
    EXPECT_FALSE(result->overCap || result->timedOut || result->canceled);
  }
}

TEST(ProcessTest, StandardErrorModes) {
  ProcessSpec spec = Shell("echo out; echo err >&2");
  spec.stderrMode = ProcessSpec::Stderr::kDiscard;
  auto discarded = RunNow(spec);
  ASSERT_TRUE(discarded.ok());
  EXPECT_EQ(discarded->output, "out\n");
  EXPECT_EQ(discarded->errorOutput, "");

  spec.stderrMode = ProcessSpec::Stderr::kMerge;
  auto merged = RunNow(spec);
  ASSERT_TRUE(merged.ok());
  EXPECT_EQ(merged->output, "out\nerr\n");

  spec.stderrMode = ProcessSpec::Stderr::kSeparate;
  auto separate = RunNow(spec);
  ASSERT_TRUE(separate.ok());
  EXPECT_EQ(separate->output, "out\n");
  EXPECT_EQ(separate->errorOutput, "err\n");
}

TEST(ProcessTest, PassesStandardInput) {
  // More than a pipe holds, so writing and reading must go on together.
  std::string input;
  // 3 << 20 is 3 MiB of numbered lines, far more than a pipe buffers at once.
  for (int i = 0; input.size() < (3 << 20); ++i) input += "line " + std::to_string(i) + "\n";
  ProcessSpec spec;
  spec.program = "cat";
  spec.stdinData = input;
  // The 4 MiB cap stays above the 3 MiB echoed back, so cat's output is kept whole.
  spec.outputCap = 4 << 20;
  auto result = RunNow(spec);
  ASSERT_TRUE(result.ok()) << result.error().Message();
  EXPECT_EQ(result->exitCode, 0);
  EXPECT_TRUE(result->output == input);

  // A child that never reads its input ends normally; the rest of the input is dropped.
  spec = Shell("exec 0<&-; echo closed");
  spec.stdinData = input;
  auto ignored = RunNow(spec);
  ASSERT_TRUE(ignored.ok());
  EXPECT_EQ(ignored->output, "closed\n");
  EXPECT_EQ(ignored->exitCode, 0);

  // Without input data standard input is empty.
  auto empty = RunNow(Shell("wc -c"));
  ASSERT_TRUE(empty.ok());
  EXPECT_THAT(empty->output, HasSubstr("0"));
}

TEST(ProcessTest, UsesExactlyTheGivenEnvironmentAndFolder) {
  ProcessSpec spec;
  spec.program = "env";
  // env prints only these entries, one per line, so nothing of this process's environment reaches
  // the child.
  spec.env = {"A=1", "B=two words"};
  auto result = RunNow(spec);
  ASSERT_TRUE(result.ok()) << result.error().Message();
  EXPECT_EQ(result->output, "A=1\nB=two words\n");

  spec.env.clear();
  auto empty = RunNow(spec);
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->output, "");

  testing::ScratchDir scratch;
  // pwd -P resolves symbolic links, so it is compared with the canonical form of the scratch
  // folder.
  ProcessSpec pwd = Shell("pwd -P");
  pwd.dir = scratch.path();
  auto in_dir = RunNow(pwd);
  ASSERT_TRUE(in_dir.ok());
  EXPECT_EQ(in_dir->output, std::filesystem::canonical(scratch.path()).string() + "\n");

  pwd.dir = scratch / "missing";
  auto missing = RunNow(pwd);
  ASSERT_FALSE(missing.ok());
  // RunProcess checks the folder before spawning, so a missing one fails as a chdir error without
  // starting the shell.
  EXPECT_EQ(missing.error().Message(), "chdir " + (scratch / "missing") + ": no such file or directory");
}

TEST(ProcessTest, ReportsProgramsThatCannotStart) {
  ProcessSpec spec;
  spec.program = "tavix-no-such-program";
  auto missing = RunNow(spec);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Message(),
            "exec: \"tavix-no-such-program\": executable file not found in $PATH");

  // With a slash the name is checked as a file rather than searched on PATH, so the error wraps
  // the stat failure.
  spec.program = "./tavix-no-such-program";
  auto relative = RunNow(spec);
  ASSERT_FALSE(relative.ok());
  EXPECT_EQ(relative.error().Message(),
            "exec: \"./tavix-no-such-program\": stat ./tavix-no-such-program: no such file or "
            "directory");

  auto sh = LookPath("sh");
  ASSERT_TRUE(sh.ok());
  EXPECT_EQ(sh->front(), '/');
  EXPECT_TRUE(HasSuffix(*sh, "/sh"));

  // A file that is not executable is not found on the search path.
  testing::ScratchDir scratch;
  scratch.Write("not-exec", "#!/bin/sh\n");
  std::string old_path = GetEnv("PATH");
  ::setenv("PATH", scratch.path().c_str(), 1);
  auto not_exec = LookPath("not-exec");
  ::setenv("PATH", old_path.c_str(), 1);
  EXPECT_FALSE(not_exec.ok());

  auto [ctx, cancel] = WithCancel(Context::Background());
  // Canceled before the call, so RunProcess returns the context's error without spawning anything.
  cancel();
  auto canceled = RunProcess(ctx, Shell("true"));
  ASSERT_FALSE(canceled.ok());
  EXPECT_TRUE(Is(canceled.error(), ContextCanceled()));
}

TEST(ProcessTest, OutputCapEndsTheProcess) {
  constexpr size_t kCap = 100000;
  // Exactly the cap: only a total past outputCap sets overCap, so all 100000 bytes are kept and
  // head exits 0.
  ProcessSpec exact = Shell("head -c 100000 /dev/zero");
  exact.outputCap = kCap;
  auto fits = RunNow(exact);
  ASSERT_TRUE(fits.ok());
  EXPECT_EQ(fits->output.size(), kCap);
  EXPECT_FALSE(fits->overCap);
  EXPECT_EQ(fits->exitCode, 0);

  // One byte more, and the process (which would otherwise sleep on) is killed at once.
  ProcessSpec over = Shell("head -c 100001 /dev/zero; sleep 100");
  over.outputCap = kCap;
  auto start = Clock::now();
  auto flooded = RunNow(over);
  ASSERT_TRUE(flooded.ok());
  EXPECT_LT(Clock::now() - start, 10s);
  EXPECT_TRUE(flooded->overCap);
  EXPECT_EQ(flooded->output.size(), kCap);
  EXPECT_EQ(flooded->exitCode, 128 + SIGKILL);

  // The cap applies to standard error kept separately too.
  ProcessSpec errors = Shell("head -c 11 /dev/zero >&2; sleep 100");
  errors.stderrMode = ProcessSpec::Stderr::kSeparate;
  // Eleven bytes on standard error pass a cap of 10, counted on that stream alone.
  errors.outputCap = 10;
  auto noisy = RunNow(errors);
  ASSERT_TRUE(noisy.ok());
  EXPECT_TRUE(noisy->overCap);
  EXPECT_EQ(noisy->errorOutput.size(), 10u);
}

TEST(ProcessTest, OutputPastTheCapCanBeDroppedWithoutDisturbingTheProcess) {
  // The process writes far past the cap, then finishes with its own status: it is neither killed
  // nor blocked on a full pipe, and only the first bytes are kept.
  ProcessSpec spec = Shell("head -c 300000 /dev/zero; echo; echo tail >&2; exit 7");
  // Standard error is merged, so "tail" also lands past the cap and is not kept.
  spec.stderrMode = ProcessSpec::Stderr::kMerge;
  spec.outputCap = 1000;
  spec.keepRunningOverCap = true;
  auto result = RunNow(spec);
  ASSERT_TRUE(result.ok());
  EXPECT_TRUE(result->overCap);
  EXPECT_EQ(result->output, std::string(1000, '\0'));
  EXPECT_EQ(result->exitCode, 7);
}

TEST(ProcessTest, ReportsKeptOutputAsItArrives) {
  // The program prints its second line only once the first was reported, so the report cannot
  // wait for the end; what lies past the cap is never reported.
  testing::ScratchDir dir;
  const std::string mark = dir / "first-seen";
  // The script loops until the marker file exists; only the onOutput callback creates it, after
  // seeing exactly "one\n".
  ProcessSpec spec = Shell("echo one; while [ ! -e '" + mark + "' ]; do sleep 0.01; done; echo two; "
                           "head -c 5000 /dev/zero");
  spec.outputCap = 100;
  spec.keepRunningOverCap = true;
  spec.timeout = 20s;
  std::string reported;
  spec.onOutput = [&](std::string_view piece) {
    reported.append(piece);
    if (reported == "one\n") std::ofstream(mark).put('x');
  };
  auto result = RunNow(spec);
  ASSERT_TRUE(result.ok());
  EXPECT_FALSE(result->timedOut);
  EXPECT_EQ(result->output.substr(0, 8), "one\ntwo\n");
  EXPECT_EQ(reported, result->output);
  EXPECT_EQ(reported.size(), 100u);
}

TEST(ProcessTest, TimeLimitsKillTheProcess) {
  ProcessSpec spec = Shell("echo started; sleep 100");
  // After 300 ms the group is killed; the line already written is kept.
  spec.timeout = 300ms;
  auto start = Clock::now();
  auto limited = RunNow(spec);
  ASSERT_TRUE(limited.ok());
  EXPECT_LT(Clock::now() - start, 10s);
  EXPECT_TRUE(limited->timedOut);
  EXPECT_FALSE(limited->canceled);
  EXPECT_EQ(limited->output, "started\n");
  EXPECT_EQ(limited->exitCode, 128 + SIGKILL);

  // A context deadline counts as a time-out, not a cancellation, because its error is
  // DeadlineExceeded.
  auto [ctx, cancel] = WithTimeout(Context::Background(), 300ms);
  start = Clock::now();
  auto by_deadline = RunProcess(ctx, Shell("sleep 100"));
  cancel();
  ASSERT_TRUE(by_deadline.ok());
  EXPECT_LT(Clock::now() - start, 10s);
  EXPECT_TRUE(by_deadline->timedOut);
}

TEST(ProcessTest, CancellationKillsTheWholeGroup) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::thread canceller([cancel = cancel] {
    std::this_thread::sleep_for(500ms);
    cancel();
  });
  auto start = Clock::now();
  // The shell prints its background sleep's pid and sleeps too; cancellation after 500 ms must
  // kill both, as they share one process group.
  auto result = RunProcess(ctx, Shell("sleep 100 & echo $!; sleep 100"));
  canceller.join();
  ASSERT_TRUE(result.ok());
  EXPECT_LT(Clock::now() - start, 10s);
  EXPECT_TRUE(result->canceled);
  EXPECT_FALSE(result->timedOut);
  pid_t grandchild = std::stoi(result->output);
  EXPECT_TRUE(ProcessEnded(grandchild)) << grandchild;
}

TEST(ProcessTest, LeftoverBackgroundChildrenDoNotHoldTheCaller) {
  auto start = Clock::now();
  // The shell exits at once while its background sleep holds the output pipe; the leader's exit
  // kills the group, so the call does not wait 100 s.
  auto result = RunNow(Shell("sleep 100 & echo $!"));
  ASSERT_TRUE(result.ok());
  EXPECT_LT(Clock::now() - start, 10s);
  EXPECT_EQ(result->exitCode, 0);
  EXPECT_FALSE(result->timedOut);
  EXPECT_TRUE(ProcessEnded(std::stoi(result->output)));
}

TEST(ProcessTest, LeavesNoDescriptorsOrZombiesBehind) {
  // A descriptor opened without close-on-exec must still not reach the child.
  int leaky = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaky, 0);
  ASSERT_EQ(::dup2(leaky, 200), 200);
  ::close(leaky);
  // $$ is the shell's pid, so ls lists the shell's own descriptors.
  auto listing = RunNow(Shell("ls /proc/$$/fd"));
  ::close(200);
  ASSERT_TRUE(listing.ok());
  EXPECT_THAT(listing->output, ::testing::Not(HasSubstr("200")));

  // Five rounds with input and error pipes and a killed time-out must leave the count unchanged:
  // every pipe, eventfd and pid descriptor closed.
  size_t before = OpenDescriptorCount();
  for (int i = 0; i < 5; ++i) {
    ProcessSpec spec = Shell("cat; echo err >&2");
    spec.stdinData = "x";
    spec.stderrMode = ProcessSpec::Stderr::kSeparate;
    ASSERT_TRUE(RunNow(spec).ok());
    ProcessSpec timed = Shell("sleep 100");
    timed.timeout = 50ms;
    ASSERT_TRUE(RunNow(timed).ok());
  }
  EXPECT_EQ(OpenDescriptorCount(), before);
  siginfo_t info = {};
  // WNOWAIT leaves any child unreaped while looking; ECHILD means every spawned child was already
  // reaped.
  EXPECT_EQ(::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(ProcessTest, EnvironmentOfThisProcess) {
  ::setenv("TAVIX_PLATFORM_TEST_VAR", "value with = sign", 1);
  EXPECT_EQ(GetEnv("TAVIX_PLATFORM_TEST_VAR"), "value with = sign");
  EXPECT_THAT(CurrentEnvironment(), ::testing::Contains("TAVIX_PLATFORM_TEST_VAR=value with = sign"));
  ::unsetenv("TAVIX_PLATFORM_TEST_VAR");
  EXPECT_EQ(GetEnv("TAVIX_PLATFORM_TEST_VAR"), "");
}

}  // namespace
}  // namespace tavix::platform
