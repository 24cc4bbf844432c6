// The launcher's behaviour that exists on Windows only: console control events shared with the
// application it started, and the application's file held against change while it runs.
#include <windows.h>

#include <chrono>
#include <memory>

#include "cmd/tavix-launcher/launcher_test_harness.h"
#include "internal/platform/child.h"
#include "internal/platform/test_support.h"

namespace tavix::launcher::testing {
namespace {

using platform::testing::RunningUnderWine;

constexpr auto kPatience = std::chrono::seconds(60);

// The launcher started as the leader of a console process group of its own, with the application
// waiting for a console event once it printed "ready".
std::unique_ptr<platform::ChildProcess> StartWaiting(const Installation& install) {
  auto child = platform::ChildProcess::Start(install.launcher().string(), {},
                                             LaunchEnvironment("wait-signal"));
  if (!child.ok()) {
    ADD_FAILURE() << child.error().Message();
    return nullptr;
  }
  Result<std::string> line = (*child)->ReadLine(kPatience);
  if (!line.ok() || *line != "ready") {
    ADD_FAILURE() << "the application never became ready";
    return nullptr;
  }
  return std::move(*child);
}

// Ctrl+Break sent to the launcher's group reaches the application once; the launcher outlives it
// and passes the application's code on.
TEST_F(LauncherTest, ConsoleBreakReachesTheApplicationAndTheLauncherPassesItsCodeOn) {
  if (RunningUnderWine()) {
    GTEST_SKIP() << "Wine sends no console control event to a process group here: "
                    "GenerateConsoleCtrlEvent fails with access denied";
  }
  Installation install(dir_.path());
  std::unique_ptr<platform::ChildProcess> launcher = StartWaiting(install);
  ASSERT_NE(launcher, nullptr);
  Status sent = launcher->Send(platform::ChildProcess::Signal::kInterrupt);
  ASSERT_TRUE(sent.ok()) << sent.error().Message();
  Result<std::string> line = launcher->ReadLine(kPatience);
  ASSERT_TRUE(line.ok()) << line.error().Message();
  EXPECT_EQ(*line, Format("got %d x1", static_cast<int64_t>(CTRL_BREAK_EVENT)));
  Result<int> code = launcher->Wait(kPatience);
  ASSERT_TRUE(code.ok()) << code.error().Message();
  EXPECT_EQ(*code, 40 + static_cast<int>(CTRL_BREAK_EVENT));
}

// While the application runs, its file can be neither rewritten, removed nor moved away, nor the
// folder above it renamed.
TEST_F(LauncherTest, TheRunningApplicationsFileCannotBeChanged) {
  Installation install(dir_.path());
  std::unique_ptr<platform::ChildProcess> launcher = StartWaiting(install);
  ASSERT_NE(launcher, nullptr);
  std::wstring application = install.Application().wstring();
  HANDLE writer = ::CreateFileW(application.c_str(), GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(writer, INVALID_HANDLE_VALUE) << "the application could be opened for writing";
  if (writer != INVALID_HANDLE_VALUE) ::CloseHandle(writer);
  EXPECT_FALSE(::DeleteFileW(application.c_str())) << "the application could be removed";
  std::wstring moved = (dir_.path() / "moved.exe").wstring();
  EXPECT_FALSE(::MoveFileW(application.c_str(), moved.c_str())) << "the application could be moved";
  if (!RunningUnderWine()) {  // Wine renames a folder with open files in it
    std::wstring folder = install.VersionDir().wstring();
    std::wstring renamed = (install.Versions() / "renamed").wstring();
    EXPECT_FALSE(::MoveFileW(folder.c_str(), renamed.c_str())) << "its folder could be renamed";
  }
  EXPECT_EQ(FileDigest(install.Application()), install.digest());

  ASSERT_TRUE(launcher->Send(platform::ChildProcess::Signal::kKill).ok());
  Result<int> code = launcher->Wait(kPatience);
  ASSERT_TRUE(code.ok()) << code.error().Message();
}

// Checked bytes that are no program: the system's refusal is shown in words, without the prefix of
// a failed check.
TEST_F(LauncherTest, AnApplicationThatIsNoProgramIsShownWithoutPrefix) {
  Installation install(dir_.path());
  install.ReplaceApplication("not a program\n");
  ExpectRefused(install, "fork/exec " + Shown(install.Application()) + ": exec format error");
}

}  // namespace
}  // namespace tavix::launcher::testing
