/*
 * Checks the create-argument order, CSV quoting, token shape and profile table directly. It then
 * drives runVerificationContainer against a shell script that plays docker. FakeDockerTest writes
 * that script into a fresh temp directory for each test. The script appends each call's arguments
 * to a calls file and answers by subcommand, so tests can check both the returned VerificationRun
 * and the exact docker calls.
 */
#include "internal/project/verify/engine.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "internal/base/text.h"
#include "internal/platform/fs.h"

namespace tavix::project {
namespace {

namespace fs = std::filesystem;

// The folder "/tmp/a,b" shows the bind source quoted inside the mount record. The go profile has
// an executable /tmp, and its six env entries come after the entry point.
TEST(VerificationArgsTest, TheCreateCommandInItsFixedOrder) {
  auto go = lookupProfile("go");
  ASSERT_TRUE(go);
  go->command = {"/usr/local/go/bin/go", "test", "./..."};
  std::vector<std::string> expected = {
      "create", "--name", "tavix-verify-abc", "--label", "io.tavix.verification=true",
      "--pull", "never", "--network", "none", "--read-only", "--user", "65532:65532",
      "--cap-drop", "ALL", "--security-opt", "no-new-privileges=true", "--cpus", "1",
      "--memory", "512m", "--memory-swap", "512m", "--pids-limit", "512",
      "--ulimit", "nofile=256:256", "--shm-size", "16m", "--log-driver", "none",
      "--mount", "type=bind,\"source=/tmp/a,b\",target=/workspace,readonly",
      "--workdir", "/workspace",
      "--tmpfs", "/tmp:rw,nosuid,nodev,exec,size=384m",
      "--env", "HOME=/tmp", "--entrypoint", "/usr/bin/timeout",
      "--env", "GOPATH=/tmp/go", "--env", "GOCACHE=/tmp/go-cache", "--env", "GOPROXY=off",
      "--env", "GOSUMDB=off", "--env", "GOTOOLCHAIN=local", "--env", "GOMAXPROCS=1",
      "sha256:1234", "--kill-after=3s", "75s", "/usr/local/go/bin/go", "test", "./..."};
  EXPECT_EQ(verificationArgs("tavix-verify-abc", "/tmp/a,b", "sha256:1234", *go), expected);

  // Other profiles: no exec in /tmp; the volume mount comes right after the entry point.
  auto npm = lookupProfile("npm");
  ASSERT_TRUE(npm);
  npm->volumeMount = "type=volume,source=v,target=/workspace/node_modules,readonly,volume-nocopy";
  npm->command = {"/bin/sh", "-c", "script", "tavix-npm-test", "key"};
  npm->user = "1000:1000";
  std::vector<std::string> args = verificationArgs("n", "/f", "sha256:1", *npm);
  // Index 34 is --tmpfs, right after --workdir and /workspace at 32 and 33. Index 11 is the value
  // after --user, here the profile's own user.
  std::vector<std::string> tail(args.begin() + 34, args.end());
  std::vector<std::string> expected_tail = {
      "--tmpfs", "/tmp:rw,nosuid,nodev,noexec,size=384m", "--env", "HOME=/tmp",
      "--entrypoint", "/usr/bin/timeout", "--mount", npm->volumeMount,
      "--env", "CI=true", "--env", "NO_COLOR=1", "--env", "npm_config_cache=/tmp/npm-cache",
      "sha256:1", "--kill-after=3s", "75s", "/bin/sh", "-c", "script", "tavix-npm-test", "key"};
  EXPECT_EQ(tail, expected_tail);
  EXPECT_EQ(args[11], "1000:1000");
}

// A field is quoted only for a comma, quote, CR or LF. A space or an apostrophe leaves it bare.
TEST(VerificationArgsTest, CsvQuoting) {
  struct Case {
    std::vector<std::string> fields;
    std::string record;
  } cases[] = {
      {{"type=bind", "source=/tmp/x", "readonly"}, "type=bind,source=/tmp/x,readonly"},
      {{"source=/a,b"}, "\"source=/a,b\""},
      {{"source=/a\"b"}, "\"source=/a\"\"b\""},
      {{"source=/a\nb", "x"}, "\"source=/a\nb\",x"},
      {{"source=/a\rb"}, "\"source=/a\rb\""},
      {{"source=/a b'c"}, "source=/a b'c"},
  };
  for (const Case& c : cases) EXPECT_EQ(csvRecord(c.fields), c.record);
}

// Two draws must differ, and each must be 26 characters drawn from a to z and 2 to 7.
TEST(VerificationArgsTest, TokensAre26LowerCaseBase32Characters) {
  auto a = randomVerificationToken();
  auto b = randomVerificationToken();
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(*a, *b);
  for (const std::string& token : {*a, *b}) {
    ASSERT_EQ(token.size(), 26u);
    for (char c : token) EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '2' && c <= '7')) << token;
  }
}

// Built-in profiles leave user and volumeMount empty, so verificationArgs uses 65532:65532 and
// adds no extra mount. The npm profile starts with no command. Names match case-sensitively, so
// "Python" is unknown.
TEST(VerificationArgsTest, ProfileTable) {
  struct Case {
    const char* name;
    const char* image;
    bool executable_tmp;
    std::string first;
  } cases[] = {
      {"python", "python:3.13-slim", false, "/usr/local/bin/python"},
      {"go", "golang:1.26.5-bookworm", true, "/usr/local/go/bin/go"},
      {"node", "node:24-bookworm-slim", false, "/bin/sh"},
      {"npm", "node:24-bookworm-slim", false, ""},
  };
  for (const Case& c : cases) {
    auto profile = lookupProfile(c.name);
    ASSERT_TRUE(profile) << c.name;
    EXPECT_EQ(profile->image, c.image);
    EXPECT_EQ(profile->executableTmp, c.executable_tmp);
    EXPECT_EQ(profile->command.empty() ? "" : profile->command[0], c.first) << c.name;
    EXPECT_EQ(profile->user, "");
    EXPECT_EQ(profile->volumeMount, "");
  }
  EXPECT_FALSE(lookupProfile("Python"));
}

// The container engine cannot be made to fail these steps on demand, so a stand-in docker
// program plays them: it answers each subcommand from the script and logs what it was asked.
class FakeDockerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = platform::MakeTempDir("tavix-fake-docker-");
    ASSERT_TRUE(made.ok());
    dir_ = *made;
  }
  void TearDown() override { (void)platform::RemoveAll(dir_); }

  // body: shell "case" arms on the subcommand ($3, after --host and its value).
  dockerEngine Fake(const std::string& arms) {
    // The script logs "$*" before dispatching. $3 is the subcommand because every call starts with
    // --host and the endpoint. Unlisted subcommands exit 0 with no output, so create succeeds
    // unless a case says otherwise.
    std::string path = dir_ + "/docker";
    std::ofstream script(path);
    script << "#!/bin/sh\necho \"$*\" >>" << dir_ << "/calls\ncase \"$3\" in\n"
           << arms << "\n  *) exit 0 ;;\nesac\n";
    script.close();
    fs::permissions(path, fs::perms(0755));
    // A non-empty host makes command put --host first, which is what keeps the subcommand at $3.
    return {path, "unix:///fake.sock"};
  }
  std::string Calls() {
    std::ifstream in(dir_ + "/calls");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::string dir_;
};

// start succeeds and inspect reports "exited 0", so the code is kept. rm then fails with an
// unknown message, which alone becomes run.error.
TEST_F(FakeDockerTest, ARemovalThatFailsIsJoinedToTheResult) {
  dockerEngine engine = Fake(R"(  start) echo "test output"; exit 0 ;;
  inspect) echo "exited 0" ;;
  rm) echo "Error response from daemon: device busy"; exit 1 ;;)");
  VerificationRun run =
      engine.runVerificationContainer(Context::Background(), "tavix-verify-x", {"create", "img"});
  ASSERT_FALSE(run.ok());
  EXPECT_EQ(run.error->Message(), "could not remove verification container tavix-verify-x");
  EXPECT_EQ(run.verification.Output, "test output\n");
  EXPECT_EQ(run.verification.ExitCode, 0);

  // Every run names the engine's endpoint first; the create carries the owner label.
  std::string calls = Calls();
  EXPECT_TRUE(HasPrefix(calls, "--host unix:///fake.sock create --label io.tavix.verification-owner="))
      << calls;
  EXPECT_NE(calls.find("--host unix:///fake.sock start --attach tavix-verify-x\n"), std::string::npos);
  EXPECT_NE(calls.find("--host unix:///fake.sock rm -f tavix-verify-x\n"), std::string::npos);
}

// start fails but inspect reports "exited 1", so the code is kept. rm's "No such container" counts
// as removed, leaving no error.
TEST_F(FakeDockerTest, ANonExistentContainerNeedsNoRemoval) {
  dockerEngine engine = Fake(R"(  start) echo "out"; exit 1 ;;
  inspect) echo "exited 1" ;;
  rm) echo "Error: No such container: tavix-verify-x"; exit 1 ;;)");
  VerificationRun run =
      engine.runVerificationContainer(Context::Background(), "tavix-verify-x", {"create", "img"});
  EXPECT_TRUE(run.ok()) << run.error->Message();
  EXPECT_EQ(run.verification.ExitCode, 1);
}

TEST_F(FakeDockerTest, ExitStatesThatCannotBeRead) {
  struct Case {
    const char* arms;
    const char* message;
  } cases[] = {
      // Still running: the container did not finish.
      {"  start) echo out; exit 1 ;;\n  inspect) echo 'running 0' ;;",
       "the verification container could not finish"},
      {"  start) echo out ;;\n  inspect) echo 'exited' ;;",
       "the verification container could not finish"},
      {"  start) echo out ;;\n  inspect) echo 'exited x1' ;;",
       "the verification container could not finish"},
      {"  start) echo out ;;\n  inspect) echo 'exited 0'; exit 1 ;;",
       "the verification container could not finish"},
      // The attach failed but the container says it succeeded: not to be trusted.
      {"  start) echo out; exit 1 ;;\n  inspect) echo 'exited 0' ;;",
       "could not read the verification exit status"},
      // A failed create: the name is not ours, so nothing is removed.
      {"  create) echo '  Conflict. name in use  '; exit 1 ;;\n  inspect) echo other ;;\n  rm) exit 1 ;;",
       "could not create the verification container: Conflict. name in use"},
  };
  // The calls file is cleared for each case, so the rm check sees only that case's calls. Every
  // case ends with an error and ExitCode left at 0. Only the failed create skips rm -f, because
  // its inspect prints a label that is not this run's token. Output is compared only when a
  // container was created, since a failed create never runs start.
  for (const Case& c : cases) {
    (void)platform::RemoveFile(dir_ + "/calls");
    dockerEngine engine = Fake(c.arms);
    VerificationRun run =
        engine.runVerificationContainer(Context::Background(), "tavix-verify-x", {"create", "img"});
    ASSERT_FALSE(run.ok()) << c.arms;
    EXPECT_EQ(run.error->Message(), c.message) << c.arms;
    EXPECT_EQ(run.verification.ExitCode, 0);
    bool create_failed = std::string(c.message).find("create") != std::string::npos;
    EXPECT_EQ(Calls().find(" rm -f ") != std::string::npos, !create_failed) << c.arms;
    if (!create_failed) {
      EXPECT_EQ(run.verification.Output, "out\n");
    }
  }
}

}  // namespace
}  // namespace tavix::project
