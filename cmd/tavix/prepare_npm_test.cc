/*
 * Tests reading the "prepare npm" command line, the .npmrc check for a turned-off lock, the
 * refusals of projects that cannot be prepared, and a full preparation against the real Docker
 * engine and npm registry. The refusal and usage tests run the built program as a child process
 * through RunTavix, reading its exit status, standard output and standard error separately. The
 * last test prepares a committed project, runs project::Verify with the npm profile against the
 * volume, then prepares again from inside the project and checks that the same volume name comes
 * back and that no filling container is left.
 */
#include "cmd/tavix/prepare_npm.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "cmd/tavix/command_line.h"
#include "cmd/tavix/prepare_npm_internal.h"
#include "internal/base/text.h"
#include "internal/platform/process.h"
#include "internal/project/testing/test_tree.h"
#include "internal/project/verify/verify.h"
#include "internal/project/verify/verify_test_support.h"

namespace tavix::cli {
namespace {

using project::testing::Docker;
using project::testing::TestTree;

// A minimal manifest whose only script is the test; kLock matches it (lockfileVersion 3, root
// package only, no dependencies), so the pair passes the declaration check unless a case changes
// one of them.
constexpr char kManifest[] =
    R"({"name":"demo","version":"1.0.0","scripts":{"test":"node --test"}})";
constexpr char kLock[] = R"({"name":"demo","version":"1.0.0","lockfileVersion":3,"requires":true,
"packages":{"":{"name":"demo","version":"1.0.0"}}})";

// RunTavix returns this default when the process cannot be run at all, so exitCode stays -1 and
// every expected status of 0, 1 or 2 fails rather than passing by accident.
struct ProgramRun {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Runs the real program, with its temporary folders made under tmp when that is given.
ProgramRun RunTavix(const std::vector<std::string>& args, const std::string& dir = "",
                    const std::string& tmp = "") {
  platform::ProcessSpec spec;
  spec.program = TAVIX_CLI_BINARY;
  spec.args = args;
  spec.dir = dir;
  // The child inherits this environment, so it finds Git, Docker and npm on the same PATH as the
  // test.
  spec.env = platform::CurrentEnvironment();
  // Pointing TMPDIR at a fresh folder lets the refusal test check afterwards that no work folder
  // was left in it.
  if (!tmp.empty()) spec.env.push_back("TMPDIR=" + tmp);
  // Keeps stderr apart from stdout, because progress and errors go to stderr while stdout carries
  // only the volume name.
  spec.stderrMode = platform::ProcessSpec::Stderr::kSeparate;
  // Ten minutes leaves room for npm ci to download from the registry and for the Docker work that
  // follows.
  spec.timeout = std::chrono::minutes(10);
  auto result = platform::RunProcess(Context::Background(), spec);
  if (!result.ok()) return {};
  return {result->exitCode, result->output, result->errorOutput};
}

// Accepted cases give the command (prepare or help) and folder; refused ones give the exact
// message, and only that message is checked.
TEST(CommandLineTest, ReadsPrepareNpmAndRefusesTheRest) {
  struct Case {
    std::vector<std::string> args;
    bool prepare;          // prepare npm (else help) when accepted
    std::string folder;
    std::string error;     // empty: accepted
  } cases[] = {
      {{}, false, "", ""},
      {{"--help"}, false, "", ""},
      {{"prepare", "npm"}, true, "", ""},
      {{"prepare", "npm", "some/folder"}, true, "some/folder", ""},
      {{"prepare"}, false, "", "say what to prepare: tavix prepare npm [FOLDER]"},
      {{"prepare", "pip"}, false, "", "tavix prepare knows only npm, not \"pip\""},
      {{"prepare", "npm", "a", "b"}, false, "", "tavix prepare npm takes at most one folder"},
      {{"prepare", "npm", "--force"}, false, "", "unknown option \"--force\""},
      {{"prepare", "npm", ""}, false, "", "the folder name is empty"},
      {{"build"}, false, "", "unknown command \"build\""},
  };
  for (const Case& c : cases) {
    std::string shown;
    // Brackets make an empty argument visible: {"prepare", "npm", ""} is shown as
    // "[prepare][npm][]".
    for (const std::string& arg : c.args) shown += "[" + arg + "]";
    auto line = ParseCommandLine(c.args);
    if (!c.error.empty()) {
      ASSERT_FALSE(line.ok()) << shown;
      EXPECT_EQ(line.error().Message(), c.error) << shown;
      continue;
    }
    ASSERT_TRUE(line.ok()) << shown << ": " << line.error().Message();
    EXPECT_EQ(line->command == CommandLine::Command::kPrepareNPM, c.prepare) << shown;
    EXPECT_EQ(line->folder, c.folder) << shown;
  }
}

// Covers spaces around key and value, CRLF endings, a quoted value, lines commented with ; or #,
// the last setting winning ("false" then "true" is not disabled, "true" then "false" is), and keys
// that only begin with package-lock.
TEST(NPMRCTest, FindsTheSettingThatTurnsTheLockOff) {
  struct Case {
    const char* text;
    bool disabled;
  } cases[] = {
      {"", false},
      {"package-lock=false\n", true},
      {"  package-lock = false  \r\n", true},
      {"package-lock=\"false\"", true},
      {"package-lock=true\n", false},
      {"; package-lock=false\n# package-lock=false\n", false},
      {"package-lock=false\npackage-lock=true\n", false},
      {"package-lock=true\npackage-lock=false", true},
      {"package-lock-only=false\nsave=false\n", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(detail::disablesPackageLock(c.text), c.disabled) << c.text;
  }
}

// Each refusal comes before Docker or npm is asked anything, names what to do, and leaves no
// work folder behind.
TEST(PrepareNPMTest, RefusesProjectsItCannotPrepare) {
  struct Case {
    const char* name;
    std::function<void(const TestTree&)> layout;
    // Each layout writes a different flaw into a fresh project tree; the cases follow the order of
    // the checks, from missing npm files through Git tracking to the lock's contents.
    std::string error;  // the message after "tavix: "; "%s" stands for the project folder
  } cases[] = {
      {"no manifest",
       [](const TestTree& tree) { tree.GitInit(); tree.Write("package-lock.json", kLock); },
       "\"%s\" has no package.json: tavix prepare npm needs an npm project"},
      {"no lock file",
       [](const TestTree& tree) { tree.GitInit(); tree.Write("package.json", kManifest); },
       "\"%s\" has no package-lock.json: make one with npm install --package-lock-only, then "
       "commit it"},
      {"lock turned off",
       [](const TestTree& tree) {
         // There is no package-lock.json, and .npmrc turns the lock off among other settings, so
         // the message also names the reason.
         tree.GitInit();
         tree.Write("package.json", kManifest);
         tree.Write(".npmrc", "fund=false\npackage-lock=false\n");
       },
       "\"%s\" has no package-lock.json because its .npmrc sets package-lock=false: make one "
       "with npm install --package-lock-only, then commit it"},
      {"not a Git working tree",
       [](const TestTree& tree) {
         // No GitInit, so the folder is not a Git working tree even though both npm files exist.
         tree.Write("package.json", kManifest);
         tree.Write("package-lock.json", kLock);
       },
       "verification requires a Git working tree and Git on PATH"},
      {"lock not tracked",
       [](const TestTree& tree) {
         // The lock is written after the commit, so package.json is tracked but package-lock.json
         // is not.
         tree.GitInit();
         tree.Write("package.json", kManifest);
         tree.Commit();
         tree.Write("package-lock.json", kLock);
       },
       "package-lock.json is not tracked by Git, and verification reads only tracked files: "
       "commit it first (git add package-lock.json)"},
      {"lock a link",
       [](const TestTree& tree) {
         tree.GitInit();
         tree.Write("package.json", kManifest);
         tree.Write("lock.json", kLock);
         // The committed lock is a symbolic link, so it is tracked but is not a regular file.
         tree.Symlink("lock.json", "package-lock.json");
         tree.Commit();
       },
       "npm needs tracked package.json and package-lock.json files"},
      {"lock version 1",
       [](const TestTree& tree) {
         tree.GitInit();
         tree.Write("package.json", kManifest);
         // Only lock versions 2 and 3 are accepted; version 1 is refused.
         tree.Write("package-lock.json", R"({"lockfileVersion":1,"packages":{"":{}}})");
         tree.Commit();
       },
       "npm needs a valid package manifest and a version 2 or 3 package lock"},
      {"declarations differ",
       [](const TestTree& tree) {
         tree.GitInit();
         // The manifest declares ms while kLock's root package declares no dependencies, so the
         // two disagree.
         tree.Write("package.json",
                    R"({"scripts":{"test":"node --test"},"dependencies":{"ms":"2.1.3"}})");
         tree.Write("package-lock.json", kLock);
         tree.Commit();
       },
       "package.json dependency declarations differ from package-lock.json"},
  };
  for (const Case& c : cases) {
    TestTree tree;
    // Each case gets its own project tree and its own temporary folder, so a leftover from one
    // case cannot hide in another.
    TestTree tmp;
    c.layout(tree);
    ProgramRun run = RunTavix({"prepare", "npm", tree.path()}, "", tmp.path());
    std::string expected = "tavix: " + c.error;
    size_t folder_at = expected.find("%s");
    // Replaces the first "%s" with the tree path, e.g. "\"%s\" has no package.json" becomes
    // "\"/tmp/t1\" has no package.json"; each message holds at most one.
    if (folder_at != std::string::npos) expected.replace(folder_at, 2, tree.path());
    EXPECT_EQ(run.exitCode, 1) << c.name << ": " << run.err;
    // The message is searched for with its newline, so it must end a line of stderr, while
    // progress lines may come before it.
    EXPECT_NE(run.err.find(expected + "\n"), std::string::npos) << c.name << ": " << run.err;
    EXPECT_TRUE(run.out.empty()) << c.name << ": " << run.out;
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path())) << c.name;
  }
}

TEST(PrepareNPMTest, AnUnreadableCommandLineShowsTheUsage) {
  // Two folders is a command line that cannot be read: exit status 2 with the usage on stderr,
  // whereas --help prints the usage on stdout with status 0.
  ProgramRun run = RunTavix({"prepare", "npm", "a", "b"});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_NE(run.err.find("usage: tavix prepare npm [FOLDER]"), std::string::npos) << run.err;
  ProgramRun help = RunTavix({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("usage: tavix prepare npm [FOLDER]"), std::string::npos) << help.out;
}

// Against the real engine and the npm registry: the dependency comes from the registry, and the
// npm profile's locked-down container then finds it without any network.
TEST(VerifyTest, PrepareNpmInstallsFromTheRegistryForTheNpmProfile) {
  TAVIX_REQUIRE_ENGINE("node:24-bookworm-slim");
  TestTree tree;
  tree.GitInit();
  // The manifest declares ms 2.1.3 and the lock pins it with its integrity hash; the test file
  // then requires ms, whose '2h' is 7200000 milliseconds.
  tree.Write("package.json", R"({"name":"demo","version":"1.0.0","scripts":{"test":"node --test"},
"dependencies":{"ms":"2.1.3"}})");
  tree.Write("package-lock.json", R"({
  "name": "demo",
  "version": "1.0.0",
  "lockfileVersion": 3,
  "requires": true,
  "packages": {
    "": {"name": "demo", "version": "1.0.0", "dependencies": {"ms": "2.1.3"}},
    "node_modules/ms": {
      "version": "2.1.3",
      "integrity": "sha512-6FlzubTLZG3J2a/NVCAleEhjzq5oxgHyaCU9yYXvcLsvoVaHJq/s5xXI6/XXP6tz7R9xAOtHnSO/tXtF3WRTlA==",
      "license": "MIT"
    }
  }
}
)");
  tree.Write("test/ms.test.js",
             "const test = require('node:test');\n"
             "const assert = require('node:assert');\n"
             "test('reads durations', () => assert.strictEqual(require('ms')('2h'), 7200000));\n");
  tree.Commit();
  auto root = tree.OpenRoot();
  ASSERT_TRUE(root);

  ProgramRun prepared = RunTavix({"prepare", "npm", tree.path()});
  ASSERT_EQ(prepared.exitCode, 0) << prepared.err;
  std::string volume(TrimSpace(prepared.out));
  // "tavix-npm-" is 10 characters, so volume.substr(10) is the key that the
  // io.tavix.npm-dependencies label must hold.
  ASSERT_TRUE(HasPrefix(volume, "tavix-npm-")) << prepared.out;
  EXPECT_NE(prepared.err.find("Installing the locked dependencies with npm ci"), std::string::npos)
      << prepared.err;
  EXPECT_NE(prepared.err.find("Copying them into the Docker volume " + volume), std::string::npos)
      << prepared.err;
  // Checks the volume is a local one with no driver options and carries the key as its label.
  EXPECT_EQ(TrimSpace(Docker({"volume", "inspect", "--format",
                              "{{.Driver}} {{len .Options}} {{index .Labels "
                              "\"io.tavix.npm-dependencies\"}}",
                              volume})
                          .output),
            "local 0 " + volume.substr(10));

  // The npm profile runs the project's tests in its locked-down container, so they pass only if ms
  // is found in the prepared volume.
  project::VerificationRun run = project::Verify(Context::Background(), *root, "npm", {});
  ASSERT_TRUE(run.ok()) << run.error->Message();
  EXPECT_EQ(run.verification.ExitCode, 0) << run.verification.Output;

  // From inside the project with no folder named: the same key, and the volume is made anew.
  ProgramRun again = RunTavix({"prepare", "npm"}, tree.path());
  // Run from inside the project with no folder named, the command resolves to the same folder and
  // so prints the same volume name.
  ASSERT_EQ(again.exitCode, 0) << again.err;
  EXPECT_EQ(TrimSpace(again.out), volume);
  project::VerificationRun rerun = project::Verify(Context::Background(), *root, "npm", {});
  ASSERT_TRUE(rerun.ok()) << rerun.error->Message();
  EXPECT_EQ(rerun.verification.ExitCode, 0) << rerun.verification.Output;

  // No container with the preparation label may survive either preparation.
  EXPECT_EQ(TrimSpace(Docker({"ps", "-a", "--filter", "label=io.tavix.npm-preparation=true",
                              "--format", "{{.Names}}"})
                          .output),
            "");
  // Removes the volume so that a later run of the test starts without it.
  Docker({"volume", "rm", "-f", volume});
}

}  // namespace
}  // namespace tavix::cli
