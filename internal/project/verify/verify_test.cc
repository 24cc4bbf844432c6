// Verification against the local container engine: real containers for every profile, the
// lock-down seen from inside, limits, cancellation and clean-up.
#include "internal/project/verify/verify.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <filesystem>
#include <thread>

#include "internal/base/format.h"
#include "internal/platform/fs.h"
#include "internal/platform/process_control.h"
#include "internal/project/testing/test_tree.h"
#include "internal/project/verify/verify_test_support.h"
#include "internal/project/verify/engine.h"
#include "internal/project/verify/npm.h"
#include "internal/project/verify/verification_snapshot.h"
#include "internal/project/edits/references.h"
#include "internal/project/paths.h"
#include "internal/project/verify/leftovers.h"
#include "internal/platform/child.h"
#include "internal/platform/process_mark.h"

namespace tavix::project {
namespace {

using namespace std::chrono_literals;
using testing::Docker;
using testing::EditOf;
using testing::TestTree;
using testing::VerificationContainers;
namespace fs = std::filesystem;

// Each test gets a fresh TestTree and its own TMPDIR. TearDown then checks that no run left a
// temporary folder there or a verification container on the engine, so every test in this fixture
// also checks clean-up, including the ones that end in an error.
class VerifyTest : public ::testing::Test {
 protected:
  // A fatal failure here stops gtest from running the test body. The previous TMPDIR value is
  // saved before it is replaced, so TearDown can put it back even when it was unset, in which case
  // an empty string is saved.
  void SetUp() override {
    // Temporary folders of the runs go where the test can see that none is left.
    auto made = platform::MakeTempDir("tavix-verify-test-");
    ASSERT_TRUE(made.ok());
    temp_ = *made;
    saved_tmpdir_ = platform::GetEnv("TMPDIR");
    ASSERT_TRUE(platform::SetEnv("TMPDIR", temp_).ok());
  }
  // The emptiness check has to come before RemoveAll, because removing the folder first would
  // erase the evidence. The container check runs last and compares against an empty listing.
  void TearDown() override {
    EXPECT_TRUE(fs::is_empty(temp_)) << "a temporary folder was left behind";
    (void)platform::SetEnv("TMPDIR", saved_tmpdir_);
    (void)platform::RemoveAll(temp_);
    EXPECT_EQ(VerificationContainers(), "") << "a verification container was left behind";
  }

  // Commits everything written so far, then opens the project. Files written after this call are
  // untracked or differ from the commit, which several tests rely on. The result can be null, so
  // callers assert it.
  std::unique_ptr<platform::Root> Project() {
    tree_.Commit();
    return tree_.OpenRoot();
  }
  // Only `changes` is set; every other plan field keeps its default, so `readOnlyReferences` is
  // empty and no reference check can fail.
  EditPlan PlanOf(std::vector<Change> changes) {
    EditPlan plan;
    plan.changes = std::move(changes);
    return plan;
  }

  TestTree tree_;
  std::string temp_;
  std::string saved_tmpdir_;
};

// Gives an empty string for a run that succeeded, so the result can be streamed into any assertion
// message and compared directly with an expected refusal text.
std::string ErrorText(const VerificationRun& run) {
  return run.error ? run.error->Message() : "";
}

// The committed module has VALUE = 1 and the proposal sets it to 2. The baseline therefore fails
// only test_value, with exit 1, while the proposal run passes everything, with exit 0. The
// lock-down tests must pass in both runs.
TEST_F(VerifyTest, PythonComparisonRunsLockedDownContainers) {
  TAVIX_REQUIRE_ENGINE("python:3.13-slim");
  tree_.GitInit();
  tree_.Write("mod.py", "VALUE = 1\n");
  tree_.Write("tests/__init__.py", "");
  // The suite checks the container from inside: the user and group ids, no outbound connection, a
  // read-only /workspace, no execution from /tmp, and nothing but tracked files. The quoted host
  // path of the tree is put into the suite so it can confirm that folder is not visible.
  tree_.Write("tests/test_lockdown.py", Format(R"(import os, socket, subprocess, unittest
import mod

class Proposal(unittest.TestCase):
    def test_value(self):
        self.assertEqual(mod.VALUE, 2)

class LockDown(unittest.TestCase):
    def test_user(self):
        self.assertEqual((os.getuid(), os.getgid()), (65532, 65532))

    def test_no_network(self):
        s = socket.socket()
        s.settimeout(3)
        with self.assertRaises(OSError):
            s.connect(("10.0.0.1", 80))

    def test_snapshot_read_only(self):
        with self.assertRaises(OSError):
            open("/workspace/written.txt", "w")
        with self.assertRaises(OSError):
            open("/workspace/mod.py", "a")

    def test_tmp_not_executable(self):
        path = "/tmp/tool.sh"
        with open(path, "w") as f:
            f.write("#!/bin/sh\necho ran\n")
        os.chmod(path, 0o755)
        with self.assertRaises(PermissionError):
            subprocess.run([path])

    def test_only_tracked_files(self):
        self.assertFalse(os.path.exists(%s))
        self.assertEqual(sorted(os.listdir("/workspace")), ["mod.py", "tests"])
)",
                                                  Quote(tree_.path())));
  auto root = Project();
  // This file is written after the commit, so it stays untracked; test_only_tracked_files expects
  // /workspace to list only mod.py and tests.
  tree_.Write("untracked.txt", "never copied\n");
  ASSERT_TRUE(root);

  VerificationRun run = CompareVerification(Context::Background(), *root, "python",
                                            PlanOf({EditOf(*root, "mod.py", "VALUE = 2\n")}));
  ASSERT_TRUE(run.ok()) << ErrorText(run) << "\n" << run.verification.Output;
  EXPECT_EQ(run.verification.ExitCode, 0) << run.verification.Output;
  for (const char* name : {"test_value", "test_user", "test_no_network",
                           "test_snapshot_read_only", "test_tmp_not_executable",
                           "test_only_tracked_files"}) {
    // Every test name must appear followed by " (" in the proposal run's output, so each of the
    // six tests is reported there by name.
    EXPECT_NE(run.verification.Output.find(std::string(name) + " (") , std::string::npos) << name;
  }
  EXPECT_NE(run.verification.Output.find("OK"), std::string::npos);
  ASSERT_TRUE(run.verification.Baseline);
  // A baseline exit of 1 comes from test_value alone; the next checks confirm it failed and
  // test_user did not.
  EXPECT_EQ(run.verification.Baseline->ExitCode, 1) << run.verification.Baseline->Output;
  EXPECT_NE(run.verification.Baseline->Output.find("FAIL: test_value"), std::string::npos)
      << run.verification.Baseline->Output;
  EXPECT_EQ(run.verification.Baseline->Output.find("FAIL: test_user"), std::string::npos);

  // The baseline is serialised inside the result. Its own Baseline pointer is null, so its JSON
  // has no "baseline" key of its own.
  Json json = ToJson(run.verification);
  EXPECT_EQ(json["exitCode"], 0);
  EXPECT_EQ(json["baseline"]["exitCode"], 1);
  EXPECT_FALSE(json["baseline"].contains("baseline"));
}

// With no discoverable tests the python profile still returns a result, not an error: exit code 2
// and an explanatory line in the output.
TEST_F(VerifyTest, PythonWithoutTestsExitsWith2) {
  TAVIX_REQUIRE_ENGINE("python:3.13-slim");
  tree_.GitInit();
  tree_.Write("mod.py", "VALUE = 1\n");
  auto root = Project();
  ASSERT_TRUE(root);
  VerificationRun run = Verify(Context::Background(), *root, "python", {});
  ASSERT_TRUE(run.ok()) << ErrorText(run);
  EXPECT_EQ(run.verification.ExitCode, 2);
  EXPECT_NE(run.verification.Output.find("No Python unittest tests discovered."), std::string::npos)
      << run.verification.Output;
}

// Each printed line is 37 bytes, so 2000 lines come to 74,000 bytes before the runner's own text.
// The checks show that the head, the last noisy line, the failure and the final summary all
// survive. They also show that one truncation marker sits in between and the total stays within
// the cap plus that marker.
TEST_F(VerifyTest, ALongOutputKeepsItsHeadAndItsLateFailure) {
  // About 80 KB of output, then the failure and the summary the runner prints last. The suite
  // prints where the runner reports: the engine keeps the order within a stream, not across.
  TAVIX_REQUIRE_ENGINE("python:3.13-slim");
  tree_.GitInit();
  tree_.Write("test_loud.py", R"(import sys, unittest
class Loud(unittest.TestCase):
    def test_loud(self):
        for i in range(2000):
            print("line %05d of a long and noisy suite" % i, file=sys.stderr)
        self.fail("the late failure")
)");
  auto root = Project();
  ASSERT_TRUE(root);
  VerificationRun run = Verify(Context::Background(), *root, "python", {});
  ASSERT_TRUE(run.ok()) << ErrorText(run);
  EXPECT_EQ(run.verification.ExitCode, 1);
  const std::string& out = run.verification.Output;
  // The bound allows exactly the kept output plus a single truncation marker, so any second marker
  // or extra text would exceed it.
  EXPECT_LE(out.size(), kMaxVerificationOutput + kVerificationTruncated.size());
  EXPECT_NE(out.find("line 00000 of"), std::string::npos) << out.substr(0, 2000);
  EXPECT_NE(out.find("\n[Verification output truncated]\n"), std::string::npos);
  EXPECT_NE(out.find("line 01999 of"), std::string::npos);
  EXPECT_NE(out.find("AssertionError: the late failure"), std::string::npos);
  // The output ends exactly with the runner's summary and its newline, so nothing follows the kept
  // tail.
  EXPECT_TRUE(HasSuffix(out, "FAILED (failures=1)\n")) << out.substr(out.size() - 2000);
  // The feedback derived from the truncated output must still contain the failure, so truncation
  // cannot hide the reason the tests failed.
  EXPECT_NE(TestFeedback(out).find("AssertionError: the late failure"), std::string::npos);
}

// Barrier(101) releases only when all 100 started threads and the main thread wait at once. The
// test therefore passes only if the container lets at least 101 threads exist together. If not all
// arrive within 60 seconds, the waits raise and the test fails.
TEST_F(VerifyTest, ASuiteMayStartAHundredThreads) {
  TAVIX_REQUIRE_ENGINE("python:3.13-slim");
  tree_.GitInit();
  tree_.Write("test_threads.py", R"(import threading, unittest
class Threads(unittest.TestCase):
    def test_hundred_threads(self):
        gate = threading.Barrier(101)
        threads = [threading.Thread(target=gate.wait, args=(60,)) for _ in range(100)]
        for thread in threads:
            thread.start()
        gate.wait(60)
        for thread in threads:
            thread.join()
        print("all 100 threads ran at once")
)");
  auto root = Project();
  ASSERT_TRUE(root);
  VerificationRun run = Verify(Context::Background(), *root, "python", {});
  ASSERT_TRUE(run.ok()) << ErrorText(run);
  EXPECT_EQ(run.verification.ExitCode, 0) << run.verification.Output;
  EXPECT_NE(run.verification.Output.find("all 100 threads ran at once"), std::string::npos);
}

// The racers swap files while snapshots are built and while containers run, and no output may
// contain the secret. A run may still fail, but only with the "changed while preparing
// verification" message.
TEST_F(VerifyTest, TrackedFilesSwappedForLinksNeverBringAProtectedFileIn) {
  // Another process keeps swapping the tracked files for links to the project's protected
  // file while snapshots are built. A run may stop on a changed file; none may show the secret.
  TAVIX_REQUIRE_ENGINE("python:3.13-slim");
  tree_.GitInit();
  const std::string secret = "TOKEN=never-in-a-container";
  tree_.Write(".env", secret + "\n");
  for (int i = 0; i < 200; ++i) tree_.Write(Format("sub/f%03d.txt", i), "plain\n");
  tree_.Write("test_read.py", R"(import os, unittest
class Read(unittest.TestCase):
    def test_read(self):
        for name in sorted(os.listdir("sub")):
            with open(os.path.join("sub", name)) as f:
                print(name, f.read().strip())
)");
  auto root = Project();
  ASSERT_TRUE(root);
  // Eight racers, each over its own files, turning them into links and back.
  std::atomic<bool> stop{false};
  std::vector<std::thread> racers;
  // Starting indexes are 0, 25, …, 175, giving eight threads over disjoint ranges of 25 files, so
  // no two threads share a file or its swap name.
  for (int first = 0; first < 200; first += 25) {
    racers.emplace_back([&, first] {
      for (int round = 0; !stop; ++round) {
        for (int i = first; i < first + 25 && !stop; ++i) {
          const std::string file = tree_ / Format("sub/f%03d.txt", i);
          const std::string swap = file + ".swap";
          std::error_code ec;
          // Any swap file left from the previous round is removed first, because create_symlink
          // does not overwrite. Errors go to `ec` so a racer never throws.
          fs::remove(swap, ec);
          if (round % 2 == 0) {
            fs::create_symlink("../.env", swap, ec);
          } else {
            std::ofstream(swap) << "plain\n";
          }
          // Renaming over the tracked file replaces it in one step. The path is always either a
          // link to .env (even rounds) or a plain file (odd rounds), never missing.
          fs::rename(swap, file, ec);
        }
      }
    });
  }
  // Many snapshots, for the race to be met often; then runs in containers.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string folder = temp_ + "/snapshot";
    fs::create_directory(folder);
    Status built = snapshotForVerification(Context::Background(), *root, folder, {});
    if (!built.ok()) {
      EXPECT_TRUE(HasSuffix(built.error().Message(), " changed while preparing verification"))
          << built.error().Message();
    }
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      if (!entry.is_regular_file()) continue;
      std::ifstream in(entry.path());
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      EXPECT_EQ(text.find("never-in-a-container"), std::string::npos) << entry.path();
    }
    // Removing the folder each time lets the next attempt start empty and leaves temp_ empty for
    // TearDown.
    fs::remove_all(folder);
  }
  // Four full container runs follow under the same race. Each either fails with the change
  // message, or succeeds and must not print the secret.
  for (int attempt = 0; attempt < 4; ++attempt) {
    VerificationRun run = Verify(Context::Background(), *root, "python", {});
    if (!run.ok()) {
      EXPECT_TRUE(HasSuffix(ErrorText(run), " changed while preparing verification"))
          << ErrorText(run);
      continue;
    }
    EXPECT_EQ(run.verification.Output.find("never-in-a-container"), std::string::npos)
        << run.verification.Output;
  }
  // The racers are stopped and joined before the calm run, so no thread touches the tree
  // afterwards.
  stop = true;
  for (std::thread& racer : racers) racer.join();
  // Once left alone, the same project runs and shows its files.
  for (int i = 0; i < 200; ++i) {
    // Removing first means each path ends as a plain file matching the commit, whatever the racer
    // left there.
    tree_.Remove(Format("sub/f%03d.txt", i));  // a link is replaced, never written through
    tree_.Write(Format("sub/f%03d.txt", i), "plain\n");
  }
  // In the calm run, f199.txt is the last name of the sorted listing, so finding it shows that
  // every file was read with its plain content.
  VerificationRun calm = Verify(Context::Background(), *root, "python", {});
  ASSERT_TRUE(calm.ok()) << ErrorText(calm);
  EXPECT_EQ(calm.verification.ExitCode, 0) << calm.verification.Output;
  EXPECT_NE(calm.verification.Output.find("f199.txt plain"), std::string::npos);
}

// A run is cancelled while its container sleeps for 600 seconds. It must end within 40 seconds
// with the cancellation message, and TearDown then confirms that its container and folder are
// gone.
TEST_F(VerifyTest, StopEndsTheRunAndStillRemovesTheContainer) {
  TAVIX_REQUIRE_ENGINE("python:3.13-slim");
  tree_.GitInit();
  tree_.Write("test_slow.py", R"(import time, unittest
class Slow(unittest.TestCase):
    def test_slow(self):
        print("started", flush=True)
        time.sleep(600)
)");
  auto root = Project();
  ASSERT_TRUE(root);
  auto [ctx, cancel] = WithCancel(Context::Background());
  // The stopper polls at most 300 times, 100 ms apart (30 seconds), for a container to appear. It
  // cancels after the loop either way, so the test cannot hang waiting for one.
  std::thread stopper([&, cancel = cancel] {
    // Stop once the container runs.
    for (int i = 0; i < 300 && VerificationContainers().empty(); ++i) std::this_thread::sleep_for(100ms);
    std::this_thread::sleep_for(1s);
    cancel();
  });
  auto start = Clock::now();
  VerificationRun run = Verify(ctx, *root, "python", {});
  stopper.join();
  EXPECT_LT(Clock::now() - start, 40s);
  ASSERT_FALSE(run.ok());
  EXPECT_EQ(run.error->Message(), "verification stopped: context canceled");
}

// A suite that never ends becomes a result with exit code 124, not an error. The elapsed time is
// checked against both bounds, 75 and 90 seconds.
TEST_F(VerifyTest, ASuiteThatNeverEndsIsKilledAtTheLimit) {
  TAVIX_REQUIRE_ENGINE("python:3.13-slim");
  tree_.GitInit();
  tree_.Write("test_forever.py", R"(import time, unittest
class Forever(unittest.TestCase):
    def test_forever(self):
        while True:
            time.sleep(1)
)");
  auto root = Project();
  ASSERT_TRUE(root);
  auto start = Clock::now();
  VerificationRun run = Verify(Context::Background(), *root, "python", {});
  auto took = Clock::now() - start;
  // The time-limit program ends the command after 75 seconds with its own status.
  ASSERT_TRUE(run.ok()) << ErrorText(run);
  EXPECT_EQ(run.verification.ExitCode, 124);
  EXPECT_GE(took, 75s);
  EXPECT_LT(took, 90s);
}

// The first run uses the committed code. The second applies a plan that turns Add into
// subtraction, so Add(2, 3) gives -1, the test fails, and the result carries exit 1.
// TestTmpIsExecutable passes only if the test binary runs from under /tmp/, which the python suite
// above expects to be refused.
TEST_F(VerifyTest, GoProfilePassesAndFails) {
  TAVIX_REQUIRE_ENGINE("golang:1.26.5-bookworm");
  tree_.GitInit();
  tree_.Write("go.mod", "module example.com/calc\n\ngo 1.19\n");
  tree_.Write("calc.go", "package calc\n\nfunc Add(a, b int) int { return a + b }\n");
  tree_.Write("calc_test.go", R"(package calc

import (
	"os"
	"testing"
)

func TestAdd(t *testing.T) {
	if Add(2, 3) != 5 {
		t.Fatal("Add(2, 3) is not 5")
	}
}

// Go builds and runs its test binary from /tmp: the profile lets it.
func TestTmpIsExecutable(t *testing.T) {
	exe, err := os.Executable()
	if err != nil || len(exe) < 5 || exe[:5] != "/tmp/" {
		t.Fatalf("test binary at %q", exe)
	}
}
)");
  auto root = Project();
  ASSERT_TRUE(root);
  VerificationRun pass = Verify(Context::Background(), *root, "go", {});
  ASSERT_TRUE(pass.ok()) << ErrorText(pass) << pass.verification.Output;
  EXPECT_EQ(pass.verification.ExitCode, 0) << pass.verification.Output;
  EXPECT_NE(pass.verification.Output.find("ok  \texample.com/calc"), std::string::npos)
      << pass.verification.Output;

  VerificationRun fail = Verify(
      Context::Background(), *root, "go",
      PlanOf({EditOf(*root, "calc.go", "package calc\n\nfunc Add(a, b int) int { return a - b }\n")}));
  ASSERT_TRUE(fail.ok()) << ErrorText(fail);
  EXPECT_EQ(fail.verification.ExitCode, 1) << fail.verification.Output;
  EXPECT_NE(fail.verification.Output.find("Add(2, 3) is not 5"), std::string::npos);
}

// The package calls a C function through cgo and the test also uses the net package, so the run
// succeeds only if both build in the go image.
TEST_F(VerifyTest, GoProfileBuildsPackagesThatUseC) {
  // The network package and any package with C parts are built with the C compiler.
  TAVIX_REQUIRE_ENGINE("golang:1.26.5-bookworm");
  tree_.GitInit();
  tree_.Write("go.mod", "module example.com/twice\n\ngo 1.19\n");
  tree_.Write("twice.go", R"(package twice

// static int twice(int x) { return 2 * x; }
import "C"

func Twice(x int) int { return int(C.twice(C.int(x))) }
)");
  tree_.Write("twice_test.go", R"(package twice

import (
	"net"
	"testing"
)

func TestTwice(t *testing.T) {
	if Twice(21) != 42 {
		t.Fatal("Twice(21) is not 42")
	}
	if net.ParseIP("127.0.0.1") == nil {
		t.Fatal("no address")
	}
}
)");
  auto root = Project();
  ASSERT_TRUE(root);
  VerificationRun run = Verify(Context::Background(), *root, "go", {});
  ASSERT_TRUE(run.ok()) << ErrorText(run);
  EXPECT_EQ(run.verification.ExitCode, 0) << run.verification.Output;
  EXPECT_NE(run.verification.Output.find("ok  \texample.com/twice"), std::string::npos)
      << run.verification.Output;
}

// This one project covers three cases: the committed test passes; a plan making sum always return
// 0 fails with "not ok"; and, once the test folder is removed and committed, there is no test at
// all.
TEST_F(VerifyTest, NodeProfilePassesFailsAndRequiresATest) {
  TAVIX_REQUIRE_ENGINE("node:24-bookworm-slim");
  tree_.GitInit();
  tree_.Write("sum.js", "module.exports = (a, b) => a + b;\n");
  tree_.Write("test/sum.test.js", R"(const test = require('node:test');
const assert = require('node:assert');
const sum = require('../sum.js');
test('adds', () => { assert.strictEqual(sum(2, 3), 5); });
)");
  auto root = Project();
  ASSERT_TRUE(root);
  VerificationRun pass = Verify(Context::Background(), *root, "node", {});
  ASSERT_TRUE(pass.ok()) << ErrorText(pass);
  EXPECT_EQ(pass.verification.ExitCode, 0) << pass.verification.Output;
  EXPECT_NE(pass.verification.Output.find("ok 1 - "), std::string::npos) << pass.verification.Output;

  VerificationRun fail = Verify(Context::Background(), *root, "node",
                                PlanOf({EditOf(*root, "sum.js", "module.exports = () => 0;\n")}));
  ASSERT_TRUE(fail.ok()) << ErrorText(fail);
  EXPECT_EQ(fail.verification.ExitCode, 1) << fail.verification.Output;
  EXPECT_NE(fail.verification.Output.find("not ok"), std::string::npos);

  // Project() commits the removal, so the new root's tracked files contain no test, and the node
  // profile answers with exit 2 and its message.
  tree_.Remove("test");
  auto empty = Project();
  VerificationRun none = Verify(Context::Background(), *empty, "node", {});
  ASSERT_TRUE(none.ok()) << ErrorText(none);
  EXPECT_EQ(none.verification.ExitCode, 2) << none.verification.Output;
  EXPECT_NE(none.verification.Output.find(
                "No Node tests passed. Add a runnable test before approving an edit."),
            std::string::npos)
      << none.verification.Output;
}

// Runs a script of the project's scripts folder; its output, or a failure.
Result<std::string> RunScript(const std::string& name, const std::vector<std::string>& args) {
  platform::ProcessSpec spec;
  spec.program = std::string(TAVIX_SOURCE_DIR) + "/scripts/" + name;
  spec.args = args;
  spec.env = platform::CurrentEnvironment();
  // Any inherited TAVIX_BUILD_DIR is dropped and this build's folder added, so the script sees
  // exactly one value.
  std::erase_if(spec.env, [](const std::string& entry) {
    return entry.starts_with("TAVIX_BUILD_DIR=");
  });
  spec.env.push_back("TAVIX_BUILD_DIR=" TAVIX_BUILD_DIR);
  // What the script prints is its standard output; notices of the tools it runs go to standard
  // error and are shown only when it fails.
  spec.stderrMode = platform::ProcessSpec::Stderr::kSeparate;
  // The script gets 300 seconds. On a non-zero exit, both streams go into the error text; on
  // success only standard output is returned.
  spec.timeout = 300s;
  platform::ProcessResult result = TAVIX_TRY(platform::RunProcess(Context::Background(), spec));
  if (result.exitCode != 0) return Error(name + " failed: " + result.output + result.errorOutput);
  return result.output;
}

// Several volume states are tried in turn: no volume, a prepared volume, a tracked node_modules
// folder, a labelled but empty volume, and a labelled volume made with driver options.
TEST_F(VerifyTest, NpmProfileRunsWithAPreparedDependencyVolume) {
  TAVIX_REQUIRE_ENGINE("node:24-bookworm-slim");
  tree_.GitInit();
  tree_.Write("package.json", R"({"name":"demo","version":"1.0.0","scripts":{"test":"node --test"}})");
  tree_.Write("package-lock.json", R"({
  "name": "demo",
  "version": "1.0.0",
  "lockfileVersion": 3,
  "requires": true,
  "packages": {"": {"name": "demo", "version": "1.0.0"}}
}
)");
  tree_.Write("test/a.test.js", "require('node:test')('works', () => {});\n");
  auto root = Project();
  ASSERT_TRUE(root);

  // Not prepared yet: refused before any container exists.
  VerificationRun unprepared = Verify(Context::Background(), *root, "npm", {});
  // Without a prepared volume the run is an error, not a result, and no container is made, which
  // TearDown confirms.
  ASSERT_FALSE(unprepared.ok());
  EXPECT_EQ(unprepared.error->Message(),
            "run tavix prepare npm for the current package lock and Docker image");

  // The prepare script prints the volume name on standard output; it must start with "tavix-npm-".
  auto prepared = RunScript("prepare-npm.sh", {tree_.path()});
  ASSERT_TRUE(prepared.ok()) << prepared.error().Message();
  std::string volume(TrimSpace(*prepared));
  ASSERT_TRUE(HasPrefix(volume, "tavix-npm-")) << volume;

  VerificationRun pass = Verify(Context::Background(), *root, "npm", {});
  EXPECT_TRUE(pass.ok()) << ErrorText(pass);
  EXPECT_EQ(pass.verification.ExitCode, 0) << pass.verification.Output;

  // A tracked node_modules folder is copied into the snapshot and leaves no room for the mount
  // point: the run stops before any container exists.
  tree_.Write("node_modules/left.js", "");
  // The same prepared volume is present, yet the run must still stop with an error that names
  // node_modules.
  auto tracked = Project();
  ASSERT_TRUE(tracked);
  VerificationRun blocked = Verify(Context::Background(), *tracked, "npm", {});
  ASSERT_FALSE(blocked.ok());
  EXPECT_NE(blocked.error->Message().find("node_modules"), std::string::npos)
      << blocked.error->Message();
  // The tracked folder is removed and committed so the remaining steps use the original tracked
  // files through the earlier root.
  tree_.Git("rm -q -r node_modules");
  tree_.Commit();

  // A volume with the right name and label whose content was never prepared: the container
  // says so and ends with 2.
  Docker({"volume", "rm", "-f", volume});
  // substr(10) drops the 10-character "tavix-npm-" prefix; what remains is the key that the label
  // must carry.
  std::string key = volume.substr(10);
  ASSERT_EQ(
      Docker({"volume", "create", "--label", "io.tavix.npm-dependencies=" + key, volume}).exitCode,
      0);
  // A volume with the right name and label but no content passes the checks made before the
  // container. The container itself then reports the problem, so the run ends as a result with
  // exit 2 rather than as an error.
  VerificationRun stale = Verify(Context::Background(), *root, "npm", {});
  EXPECT_TRUE(stale.ok()) << ErrorText(stale);
  EXPECT_EQ(stale.verification.ExitCode, 2);
  EXPECT_NE(stale.verification.Output.find(
                "Run tavix prepare npm for the current package lock and Docker image."),
            std::string::npos)
      << stale.verification.Output;

  // The right label on a volume made with a driver option is refused.
  Docker({"volume", "rm", "-f", volume});
  // Even with the matching label, a volume created with driver options is refused before any
  // container, with the same message as a missing volume.
  ASSERT_EQ(Docker({"volume", "create", "--opt", "type=tmpfs", "--opt", "device=tmpfs", "--label",
                    "io.tavix.npm-dependencies=" + key, volume})
                .exitCode,
            0);
  VerificationRun optioned = Verify(Context::Background(), *root, "npm", {});
  ASSERT_FALSE(optioned.ok());
  EXPECT_EQ(optioned.error->Message(),
            "run tavix prepare npm for the current package lock and Docker image");
  Docker({"volume", "rm", "-f", volume});
}

// The image is tagged under a second name first, so removing the golang tag leaves the image
// stored. The original tag is restored before any assertion, so a failing check cannot leave the
// engine without it.
TEST_F(VerifyTest, AMissingImageIsNeverPulled) {
  TAVIX_REQUIRE_ENGINE("golang:1.26.5-bookworm");
  std::string id(TrimSpace(Docker({"image", "inspect", "--format", "{{.Id}}",
                                   "golang:1.26.5-bookworm"}).output));
  // Take the tag away for this test only; the image stays under its id.
  Docker({"tag", id, "tavix-verify-test-keep:latest"});
  ASSERT_EQ(Docker({"image", "rm", "golang:1.26.5-bookworm"}).exitCode, 0);
  tree_.GitInit();
  tree_.Write("a.go", "package a\n");
  auto root = Project();
  VerificationRun run = Verify(Context::Background(), *root, "go", {});
  EXPECT_EQ(Docker({"tag", id, "golang:1.26.5-bookworm"}).exitCode, 0);
  Docker({"image", "rm", "tavix-verify-test-keep:latest"});
  ASSERT_FALSE(run.ok());
  EXPECT_EQ(run.error->Message(),
            "prepare the local Docker image golang:1.26.5-bookworm before verifying");
}

// The labelled containers whose process carries this mark.
std::string ContainersOf(const std::string& mark) {
  // The -a flag includes stopped containers. Names come one per line, and after trimming an empty
  // string means the marked process has none.
  return std::string(TrimSpace(Docker({"ps", "-a", "--filter",
                                       "label=io.tavix.verification-process=" + mark, "--format",
                                       "{{.Names}}"})
                                   .output));
}

// This test run's temporary folders of the process with that mark.
bool HasFolderOf(const std::string& temp, const std::string& mark) {
  // A match is any entry in the test's temporary folder whose name starts with "tavix-verify-",
  // the mark and a dash.
  for (const auto& entry : fs::directory_iterator(temp)) {
    if (HasPrefix(entry.path().filename().string(), "tavix-verify-" + mark + "-")) return true;
  }
  return false;
}

TEST_F(VerifyTest, LeftoversOfAProgramThatDiedAreClearedAndALiveOnesKept) {
  TAVIX_REQUIRE_ENGINE("python:3.13-slim");
  tree_.GitInit();
  tree_.Write("test_slow.py", R"(import time, unittest
class Slow(unittest.TestCase):
    def test_slow(self):
        time.sleep(600)
)");
  tree_.Commit();
  auto self = platform::ExecutablePath();
  ASSERT_TRUE(self.ok());
  // The driver program is expected next to this test's own executable.
  const std::string driver = std::string(DirName(*self)) + "/tavix_verify_driver";
  // Two other programs verify the project; each has its container running and its folder.
  auto dying = platform::ChildProcess::Start(driver, {"python", tree_.path()});
  auto living = platform::ChildProcess::Start(driver, {"python", tree_.path()});
  ASSERT_TRUE(dying.ok() && living.ok());
  auto dying_mark = (*dying)->Mark();
  auto living_mark = (*living)->Mark();
  ASSERT_TRUE(dying_mark.ok() && living_mark.ok());
  for (int i = 0; i < 1200; ++i) {
    if (!ContainersOf(*dying_mark).empty() && !ContainersOf(*living_mark).empty()) break;
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_NE(ContainersOf(*dying_mark), "");
  ASSERT_NE(ContainersOf(*living_mark), "");
  EXPECT_TRUE(HasFolderOf(temp_, *dying_mark));
  // SIGKILL gives the dying driver no chance to remove its own container or folder; Wait confirms
  // it is gone before the next run.
  ASSERT_TRUE((*dying)->Send(platform::ChildProcess::Signal::kKill).ok());
  ASSERT_TRUE((*dying)->Wait(30s).ok());

  // The next run clears what the dead program left and nothing of the living one.
  tree_.Write("test_slow.py", "import unittest\nclass Quick(unittest.TestCase):\n"
                              "    def test_quick(self):\n        pass\n");
  auto root = Project();
  ASSERT_TRUE(root);
  VerificationRun run = Verify(Context::Background(), *root, "python", {});
  EXPECT_TRUE(run.ok()) << ErrorText(run);
  EXPECT_EQ(ContainersOf(*dying_mark), "");
  EXPECT_FALSE(HasFolderOf(temp_, *dying_mark));
  // The living driver's container and folder must both survive a run that clears the dead driver's
  // leftovers.
  EXPECT_NE(ContainersOf(*living_mark), "");
  EXPECT_TRUE(HasFolderOf(temp_, *living_mark));

  // Once the other program is gone too, its leftovers go as well.
  ASSERT_TRUE((*living)->Send(platform::ChildProcess::Signal::kKill).ok());
  ASSERT_TRUE((*living)->Wait(30s).ok());
  // After the second kill the two removal calls are made directly, and each must leave nothing of
  // the living driver.
  auto engine = resolveDocker(Context::Background());
  ASSERT_TRUE(engine.ok());
  EXPECT_TRUE(removeStaleVerificationContainers(Context::Background(), *engine).ok());
  EXPECT_TRUE(removeStaleVerificationFolders().ok());
  EXPECT_EQ(ContainersOf(*living_mark), "");
  EXPECT_FALSE(HasFolderOf(temp_, *living_mark));
}

// A container with the chosen name already exists under another owner's label. The create step
// must fail with the engine's "already in use" text and leave that container alone. still_there is
// read before the test removes it.
TEST_F(VerifyTest, ANameInUseByAnotherRunIsLeftAlone) {
  TAVIX_REQUIRE_ENGINE("python:3.13-slim");
  auto engine = resolveDocker(Context::Background());
  ASSERT_TRUE(engine.ok()) << engine.error().Message();
  const std::string name = "tavix-verify-othersrunxxxxxxxxxxxxxxxxxxx";
  ASSERT_EQ(Docker({"create", "--name", name, "--label", "io.tavix.verification-owner=someoneelse",
                    "python:3.13-slim", "true"})
                .exitCode,
            0);
  VerificationRun run = engine->runVerificationContainer(
      Context::Background(), name,
      {"create", "--name", name, "python:3.13-slim", "/usr/local/bin/python", "-c", "pass"});
  bool still_there = Docker({"inspect", name}).exitCode == 0;
  Docker({"rm", "-f", name});
  ASSERT_FALSE(run.ok());
  EXPECT_TRUE(HasPrefix(run.error->Message(), "could not create the verification container: "))
      << run.error->Message();
  EXPECT_NE(run.error->Message().find("already in use"), std::string::npos) << run.error->Message();
  EXPECT_TRUE(still_there);
}

TEST_F(VerifyTest, EngineEndpointComesFromTheEnvironmentOrTheContext) {
  TAVIX_REQUIRE_ENGINE("python:3.13-slim");
  std::string socket(TrimSpace(
      Docker({"context", "inspect", "--format", "{{.Endpoints.docker.Host}}"}).output));
  ASSERT_TRUE(HasPrefix(socket, "unix:///")) << socket;
  const std::string context_name = "tavix-verify-test-context";
  Docker({"context", "rm", "-f", context_name});
  ASSERT_EQ(Docker({"context", "create", context_name, "--docker", "host=" + socket}).exitCode, 0);

  // Both variables are saved and restored before any assertion runs, so a failed check cannot
  // leave the process pointing at a test endpoint.
  std::string saved_host = platform::GetEnv("DOCKER_HOST");
  std::string saved_context = platform::GetEnv("DOCKER_CONTEXT");
  ASSERT_TRUE(platform::SetEnv("DOCKER_HOST", " tcp://127.0.0.1:2375 ").ok());
  // An empty DOCKER_CONTEXT lets DOCKER_HOST decide the first three endpoints: a TCP address, a
  // local pipe and a pipe on another host.
  ASSERT_TRUE(platform::SetEnv("DOCKER_CONTEXT", "").ok());
  auto tcp = resolveDocker(Context::Background());
  // The engine's local named pipe on Windows is local too; a pipe on another machine is not.
  ASSERT_TRUE(platform::SetEnv("DOCKER_HOST", "npipe:////./pipe/docker_engine").ok());
  auto local_pipe = resolveDocker(Context::Background());
  ASSERT_TRUE(platform::SetEnv("DOCKER_HOST", "npipe:////buildhost/pipe/docker_engine").ok());
  auto remote_pipe = resolveDocker(Context::Background());
  // With a context named, its endpoint is used, and neither variable reaches the docker program
  // (the CLI would refuse a context named together with --host, or go to the TCP endpoint).
  ASSERT_TRUE(platform::SetEnv("DOCKER_CONTEXT", context_name).ok());
  auto context = resolveDocker(Context::Background());
  // The image lookup runs only if the named context resolved, and it runs while DOCKER_CONTEXT
  // still names it. Otherwise "not run" stays as the error, and it is never checked because the
  // context assertion stops the test first.
  Result<std::string> image = Error("not run");
  if (context.ok()) image = context->verificationImage(Context::Background(), "python:3.13-slim");
  ASSERT_TRUE(platform::SetEnv("DOCKER_CONTEXT", "tavix-no-such-context").ok());
  // A context name that does not exist is an error from resolution itself.
  auto bogus = resolveDocker(Context::Background());
  (void)platform::SetEnv("DOCKER_HOST", saved_host);
  (void)platform::SetEnv("DOCKER_CONTEXT", saved_context);
  Docker({"context", "rm", "-f", context_name});

  ASSERT_FALSE(tcp.ok());
  EXPECT_EQ(tcp.error().Message(), "verification needs a local Docker socket or Windows named pipe");
  ASSERT_TRUE(local_pipe.ok()) << local_pipe.error().Message();
  EXPECT_EQ(local_pipe->host, "npipe:////./pipe/docker_engine");
  ASSERT_FALSE(remote_pipe.ok());
  EXPECT_EQ(remote_pipe.error().Message(),
            "verification needs a local Docker socket or Windows named pipe");
  ASSERT_TRUE(context.ok()) << context.error().Message();
  EXPECT_EQ(context->host, socket);
  EXPECT_TRUE(image.ok()) << image.error().Message();
  ASSERT_FALSE(bogus.ok());
  EXPECT_EQ(bogus.error().Message(), "could not read the active Docker context");
}

// The suite writes an escape sequence, 5000 characters and a carriage return to standard error,
// then fails. The evidence must be at most 2048 bytes, free of ESC and CR, and end with the
// summary with no trailing newline.
TEST_F(VerifyTest, VerifyQuestionChecksQuotedFilesAndCleansTheOutput) {
  TAVIX_REQUIRE_ENGINE("python:3.13-slim");
  tree_.GitInit();
  tree_.Write("mod.py", testing::Lines(1, 10, "# line "));
  tree_.Write("test_noisy.py", R"(import sys, unittest
class Noisy(unittest.TestCase):
    def test_noisy(self):
        sys.stderr.write("\x1b[31m" + "y" * 5000 + "\r\n")
        self.fail("boom")
)");
  auto root = Project();
  ASSERT_TRUE(root);
  auto quoted = ReadSelection(*root, "mod.py:2-4");
  ASSERT_TRUE(quoted.ok());
  auto evidence = VerifyQuestion(Context::Background(), *root, "python", {*quoted});
  ASSERT_TRUE(evidence.ok()) << evidence.error().Message();
  EXPECT_EQ(evidence->profile, "python");
  EXPECT_EQ(evidence->exitCode, 1);
  EXPECT_LE(evidence->output.size(), 2048u);
  EXPECT_EQ(evidence->output.find('\x1b'), std::string::npos);
  EXPECT_EQ(evidence->output.find('\r'), std::string::npos);
  EXPECT_TRUE(HasSuffix(evidence->output, "FAILED (failures=1)")) << evidence->output;

  // The file is changed on disk after the selection was read, and the change is not committed. The
  // quoted file then no longer matches the tracked version, so the call is refused.
  tree_.Write("mod.py", "# changed after the question was read\n");
  auto changed = VerifyQuestion(Context::Background(), *root, "python", {*quoted});
  ASSERT_FALSE(changed.ok());
  EXPECT_EQ(changed.error().Message(),
            "\"mod.py\" must be tracked and match the test snapshot. Review the selected files "
            "and try again");
}

// The first call has unchanged references and an unknown profile, so it reports the profile. After
// a.py changes, the same call reports the reference instead, which shows the references are
// checked before the profile.
TEST(VerifyRefusalTest, RefusalsBeforeAnyContainer) {
  // None of these needs an engine: they end before Docker is looked for.
  TestTree tree;
  tree.GitInit();
  tree.Write("a.py", testing::Lines(1, 5));
  tree.Commit();
  auto root = tree.OpenRoot();
  ASSERT_TRUE(root);
  auto reference = ReadSelection(*root, "a.py:1-2");
  ASSERT_TRUE(reference.ok());
  EditPlan referenced;
  referenced.readOnlyReferences = {reference->source()};

  EXPECT_EQ(ErrorText(Verify(Context::Background(), *root, "ruby", referenced)),
            "choose the python, go, node, or npm verification profile");
  EXPECT_FALSE(SupportsVerification("ruby"));
  for (const char* name : {"python", "go", "node", "npm"}) EXPECT_TRUE(SupportsVerification(name));

  // The read-only references are compared first.
  tree.Write("a.py", "changed\n" + testing::Lines(1, 5));
  EXPECT_EQ(ErrorText(Verify(Context::Background(), *root, "ruby", referenced)),
            "read-only reference \"a.py\" changed. Request a fresh proposal");

  // An empty plan has no file changes, so a comparison is refused before any run.
  EXPECT_EQ(ErrorText(CompareVerification(Context::Background(), *root, "python", {})),
            "a proposal with file changes is required for a test comparison");
}

}  // namespace
}  // namespace tavix::project
