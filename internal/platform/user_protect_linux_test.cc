#include "internal/platform/user_protect.h"

#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "internal/platform/fs.h"
#include "internal/platform/process.h"

namespace tavix::platform {
namespace {

// These tests use the Secret Service of the session they run in: scripts/test.sh provides a
// private session bus with an unlocked keyring, so the user's own keyring is never touched.
bool HaveSessionBus() { return !GetEnv("DBUS_SESSION_BUS_ADDRESS").empty(); }

struct ToolRun {
  int exitCode = -1;
  std::string output;
};

// Runs secret-tool on the keys' entries, with extra attributes and standard input.
ToolRun SecretTool(const std::string& command, std::vector<std::string> extra = {}, std::string input = "") {
  ProcessSpec spec;
  spec.program = "secret-tool";
  spec.args = {command};
  if (command == "store") spec.args.push_back("--label=a key stored by another program");
  for (const char* arg : {"purpose", "tavix-user-data-protection"}) spec.args.push_back(arg);
  spec.args.insert(spec.args.end(), extra.begin(), extra.end());
  spec.stdinData = std::move(input);
  spec.env = CurrentEnvironment();
  auto run = RunProcess(Context::Background(), spec);
  EXPECT_TRUE(run.ok()) << run.error().Message();
  return run.ok() ? ToolRun{run->exitCode, run->output} : ToolRun{};
}

// Removes the protection key from the keyring, as a fresh account or another machine has none.
void ForgetKey() { ASSERT_EQ(SecretTool("clear").exitCode, 0); }
bool KeyExists() { return SecretTool("lookup").exitCode == 0; }

std::string ErrorText(const Result<std::string>& result) { return result.ok() ? "" : result.error().Message(); }

class UserProtectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveSessionBus()) GTEST_SKIP() << "needs a Secret Service; run through scripts/test.sh";
  }
  const std::string plain = R"({"server":"https://studio.tavix.ai","token":"secret-token-value"})";
};

TEST_F(UserProtectTest, SealsAndOpensForTheSameUser) {
  auto sealed = ProtectUserData(plain, true);
  ASSERT_TRUE(sealed.ok()) << sealed.error().Message();
  EXPECT_EQ(sealed->find("secret-token-value"), std::string::npos);
  EXPECT_GT(sealed->size(), plain.size());
  auto again = ProtectUserData(plain, true);
  ASSERT_TRUE(again.ok());
  EXPECT_NE(*again, *sealed);  // a fresh nonce every time
  auto opened = ProtectUserData(*sealed, false);
  ASSERT_TRUE(opened.ok()) << opened.error().Message();
  EXPECT_EQ(*opened, plain);
}

TEST_F(UserProtectTest, AlteredOrShortenedDataDoesNotOpen) {
  std::string sealed = *ProtectUserData(plain, true);
  for (size_t i = 0; i < sealed.size(); ++i) {
    std::string altered = sealed;
    altered[i] ^= 0x01;
    auto opened = ProtectUserData(altered, false);
    ASSERT_FALSE(opened.ok()) << "byte " << i;
    EXPECT_EQ(opened.error().Message().find("secret-token-value"), std::string::npos);
  }
  for (size_t keep : {size_t{0}, size_t{4}, size_t{20}, sealed.size() - 1}) {
    if (keep == 0) {
      EXPECT_EQ(ErrorText(ProtectUserData("", false)), "empty token");
      continue;
    }
    EXPECT_FALSE(ProtectUserData(sealed.substr(0, keep), false).ok()) << keep;
  }
  EXPECT_EQ(ErrorText(ProtectUserData("", true)), "empty token");
  EXPECT_FALSE(ProtectUserData(plain, false).ok());  // plain text is not sealed data
}

// Removing the key would disturb other tests protecting at the same time, so the tests that need
// a keyring without a key run in a private session bus of their own, in a child of this program.
constexpr char kPrivateKeyringVariable[] = "TAVIX_TEST_PRIVATE_KEYRING";

TEST(PrivateKeyringTest, RunsTheKeyRemovalTests) {
  if (!HaveSessionBus()) GTEST_SKIP() << "needs a Secret Service; run through scripts/test.sh";
  if (!GetEnv(kPrivateKeyringVariable).empty()) GTEST_SKIP() << "this is the child";
  auto home = MakeTempDir("tavix-keyring-");
  ASSERT_TRUE(home.ok());
  auto self = ExecutablePath();
  ASSERT_TRUE(self.ok());
  ProcessSpec spec;
  spec.program = "dbus-run-session";
  spec.args = {"--", "sh", "-c",
               "echo -n pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null && "
               "exec \"$0\" --gtest_filter='UserKeyRemovalTest.*'",
               *self};
  for (const std::string& entry : CurrentEnvironment()) {
    if (entry.rfind("HOME=", 0) != 0 && entry.rfind("XDG_CONFIG_HOME=", 0) != 0 &&
        entry.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) != 0)
      spec.env.push_back(entry);
  }
  spec.env.push_back("HOME=" + *home);
  spec.env.push_back("XDG_CONFIG_HOME=" + *home + "/.config");
  spec.env.push_back(std::string(kPrivateKeyringVariable) + "=1");
  spec.stderrMode = ProcessSpec::Stderr::kMerge;
  spec.timeout = std::chrono::seconds(120);
  auto run = RunProcess(Context::Background(), spec);
  (void)RemoveAll(*home);
  ASSERT_TRUE(run.ok()) << run.error().Message();
  EXPECT_EQ(run->exitCode, 0) << run->output;
  EXPECT_NE(run->output.find("[  PASSED  ] 2 tests"), std::string::npos) << run->output;
}

TEST(UserKeyRemovalTest, OpeningNeverCreatesAKeyAndAnotherKeyCannotOpen) {
  if (GetEnv(kPrivateKeyringVariable).empty()) GTEST_SKIP() << "runs in PrivateKeyringTest.RunsTheKeyRemovalTests";
  const std::string plain = "remembered connection";
  EXPECT_FALSE(KeyExists());
  EXPECT_FALSE(ProtectUserData("TVXP1 not sealed by anyone here, but long enough", false).ok());
  EXPECT_FALSE(KeyExists());
  std::string sealed = *ProtectUserData(plain, true);
  EXPECT_TRUE(KeyExists());
  ForgetKey();
  // Like a file copied to an account that has no key: it does not open, and no key appears.
  EXPECT_FALSE(ProtectUserData(sealed, false).ok());
  EXPECT_FALSE(KeyExists());
  // The next protection creates a new key, which cannot open what the old one sealed.
  std::string resealed = *ProtectUserData(plain, true);
  EXPECT_FALSE(ProtectUserData(sealed, false).ok());
  EXPECT_EQ(*ProtectUserData(resealed, false), plain);
}

// Two programs with different configuration folders may each store a key when protecting for the
// first time at once. Whichever key ends up first, what either sealed still opens.
TEST(UserKeyRemovalTest, DataSealedUnderEitherOfTwoKeysOpens) {
  if (GetEnv(kPrivateKeyringVariable).empty()) GTEST_SKIP() << "runs in PrivateKeyringTest.RunsTheKeyRemovalTests";
  const std::string plain = "remembered connection";
  ForgetKey();
  auto sealed_first = ProtectUserData(plain, true);
  ASSERT_TRUE(sealed_first.ok()) << sealed_first.error().Message();
  ToolRun first_key = SecretTool("lookup");
  ASSERT_EQ(first_key.exitCode, 0);
  ForgetKey();
  auto sealed_second = ProtectUserData(plain, true);  // under a key of its own
  ASSERT_TRUE(sealed_second.ok()) << sealed_second.error().Message();
  ASSERT_FALSE(ProtectUserData(*sealed_first, false).ok());
  // The first program's key comes back beside the second's, as the race leaves them.
  ASSERT_EQ(SecretTool("store", {"key-id", "stored-by-another-program", "xdg:schema", "ai.tavix.Studio.DataProtectionKey"},
                       first_key.output)
                .exitCode,
            0);
  for (const auto* sealed : {&*sealed_first, &*sealed_second}) {
    auto opened = ProtectUserData(*sealed, false);
    ASSERT_TRUE(opened.ok()) << opened.error().Message();
    EXPECT_EQ(*opened, plain);
  }
  auto resealed = ProtectUserData(plain, true);
  ASSERT_TRUE(resealed.ok()) << resealed.error().Message();
  EXPECT_EQ(ErrorText(ProtectUserData(*resealed, false)), "");
}

TEST(UserProtectWithoutKeyringTest, BothDirectionsFail) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A separate process, because a process keeps its first connection to the session bus.
  EXPECT_EXIT(
      {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tavix-no-bus", 1);
        ::unsetenv("DISPLAY");
        auto sealed = ProtectUserData("plain bytes", true);
        auto opened = ProtectUserData("TVXP1 sealed-looking bytes that are long enough", false);
        bool ok = !sealed.ok() && !opened.ok() &&
                  sealed.error().Message().find("plain bytes") == std::string::npos;
        ::_exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tavix::platform
