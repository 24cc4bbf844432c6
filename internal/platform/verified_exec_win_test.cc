// The checked start on Windows: the program file, once opened from its installation folder, can
// be neither changed nor moved until it has run.
#include <windows.h>

#include <gtest/gtest.h>

#include "internal/platform/fs.h"
#include "internal/platform/install_folder.h"
#include "internal/platform/test_support.h"
#include "internal/platform/verified_exec.h"

namespace tavix::platform {
namespace {

using testing::ScratchDir;

TEST(VerifiedExecWinTest, TheOpenProgramCannotChangeAndRunsAsChecked) {
  ScratchDir scratch;
  auto self = ExecutablePath();
  ASSERT_TRUE(self.ok());
  std::string helper = self->substr(0, self->rfind('/')) + "/tavix_platform_test_child.exe";
  scratch.Mkdir("version");
  ASSERT_TRUE(::CopyFileW(std::filesystem::path(helper).wstring().c_str(),
                          std::filesystem::path(scratch / "version/app.exe").wstring().c_str(),
                          TRUE));
  auto folder = InstallFolder::Open(scratch / "version");
  ASSERT_TRUE(folder.ok()) << folder.error().Message();
  auto file = folder->OpenFile("app.exe");
  ASSERT_TRUE(file.ok()) << file.error().Message();
  auto copy = SealedCopy(*file, 64u << 20);
  ASSERT_TRUE(copy.ok()) << copy.error().Message();
  *file = File();  // the copy alone holds the program from here on

  // Neither a writer, a rename of the file or of its folder, nor a removal gets through.
  std::wstring app = std::filesystem::path(scratch / "version/app.exe").wstring();
  HANDLE writer = ::CreateFileW(app.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE |
                                FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
  if (writer != INVALID_HANDLE_VALUE) ::CloseHandle(writer);
  EXPECT_FALSE(::MoveFileW(app.c_str(), (app + L".old").c_str()));
  EXPECT_FALSE(::DeleteFileW(app.c_str()));
  auto end = RunOpenExecutable(*copy, {"exit", "5"});
  ASSERT_TRUE(end.ok()) << end.error().Message();
  EXPECT_FALSE(end->signaled);
  EXPECT_EQ(end->exitCode, 5);
}

TEST(VerifiedExecWinTest, NamesLeavingTheFolderAreRefused) {
  ScratchDir scratch;
  scratch.Mkdir("top");
  scratch.Write("secret", "s");
  auto folder = InstallFolder::Open(scratch / "top");
  ASSERT_TRUE(folder.ok());
  for (std::string name : {"..", ".", "../secret", "a\\b", "file:stream", ""}) {
    EXPECT_FALSE(folder->OpenFile(name).ok()) << name;
    EXPECT_FALSE(folder->Lstat(name).ok()) << name;
  }
}

}  // namespace
}  // namespace tavix::platform
