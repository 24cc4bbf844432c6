// The project root on Windows: names stay beneath the folder, reparse points are never followed,
// identity comes from the handle, and changes are made in place.
#include <windows.h>

#include <gtest/gtest.h>

#include "internal/platform/fs.h"
#include "internal/platform/process.h"
#include "internal/platform/process_control.h"
#include "internal/platform/root.h"
#include "internal/platform/test_support.h"

namespace tavix::platform {
namespace {

using testing::ScratchDir;

std::string ToLowerAscii(std::string text) {
  for (auto& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

class RootWinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_.Mkdir("proj");
    scratch_.Mkdir("proj/src");
    scratch_.Write("proj/src/a.txt", "alpha");
    scratch_.Mkdir("outside");
    scratch_.Write("outside/secret", "secret");
    auto root = Root::Open(scratch_ / "proj");
    ASSERT_TRUE(root.ok()) << root.error().Message();
    root_ = std::move(*root);
  }

  std::string Read(std::string_view name) {
    auto file = root_->OpenRead(name);
    if (!file.ok()) return "error: " + file.error().Message();
    auto data = file->ReadUpTo(1 << 20);
    return data.ok() ? *data : "error: " + data.error().Message();
  }

  ScratchDir scratch_;
  std::unique_ptr<Root> root_;
};

TEST_F(RootWinTest, NamesResolveBeneathTheFolderOnly) {
  EXPECT_EQ(Read("src/a.txt"), "alpha");
  EXPECT_EQ(Read("src/../src/./a.txt"), "alpha");
  // Escapes of every spelling are refused, never redirected.
  for (std::string name : {"../outside/secret", "src/../../outside/secret", "/outside/secret",
                           "C:/Windows/win.ini", "C:outside"}) {
    auto opened = root_->OpenRead(name);
    ASSERT_FALSE(opened.ok()) << name;
    EXPECT_TRUE(IsPathEscape(opened.error())) << name << ": " << opened.error().Message();
  }
  // A second separator or a stream of a file is not a name here.
  for (std::string name : {"src\\a.txt", "src/a.txt:stream", "src/a.txt::$DATA"}) {
    EXPECT_FALSE(root_->OpenRead(name).ok()) << name;
  }
  auto missing = root_->Lstat("src/none");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(IsNotExist(missing.error()));
}

TEST_F(RootWinTest, LinksAreReportedAndNeverFollowed) {
  std::wstring link = std::filesystem::path(scratch_ / "proj/src/out").wstring();
  std::wstring target = std::filesystem::path(scratch_ / "outside").wstring();
  if (!::CreateSymbolicLinkW(link.c_str(), target.c_str(),
                             SYMBOLIC_LINK_FLAG_DIRECTORY |
                                 SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
    GTEST_SKIP() << "this system makes no symbolic links here";
  }
  // Whatever the link leads to, nothing is read through it.
  EXPECT_FALSE(root_->OpenRead("src/out/secret").ok());
  EXPECT_FALSE(root_->OpenRegular("src/out/secret").ok());
  EXPECT_FALSE(root_->Lstat("src/out/secret").ok());
  auto info = root_->Lstat("src/out");
  // Wine keeps such a link as a host link to a name the host cannot resolve: it cannot be looked
  // at, only refused.
  if (!info.ok()) GTEST_SKIP() << "the link cannot be looked at here: " << info.error().Message();
  EXPECT_TRUE(info->IsSymlink());
  std::vector<std::string> seen;
  ASSERT_TRUE(root_->Walk("src", [&](const std::string& path, const DirEntry& entry) {
    seen.push_back(path + (entry.IsDir() ? "/" : "") + (entry.type & kTypeSymlink ? "@" : ""));
    return Root::WalkAction::kContinue;
  }).ok());
  EXPECT_EQ(seen, (std::vector<std::string>{"src/", "src/a.txt", "src/out@"}));
}

TEST_F(RootWinTest, IdentityFollowsTheFileNotTheName) {
  auto before = root_->Lstat("src/a.txt");
  ASSERT_TRUE(before.ok());
  ASSERT_TRUE(root_->Rename("src/a.txt", "src/b.txt").ok());
  auto moved = root_->Lstat("src/b.txt");
  ASSERT_TRUE(moved.ok());
  EXPECT_TRUE(SameFile(*before, *moved));
  EXPECT_EQ(FileIdentity(*before), FileIdentity(*moved));
  ASSERT_TRUE(root_->Link("src/b.txt", "src/hard.txt").ok());
  auto linked = root_->Lstat("src/hard.txt");
  ASSERT_TRUE(linked.ok());
  EXPECT_TRUE(SameFile(*moved, *linked));
  auto fresh = root_->CreateExclusive("src/a.txt", 0644);
  ASSERT_TRUE(fresh.ok()) << fresh.error().Message();
  ASSERT_TRUE(fresh->Close().ok());
  auto other = root_->Lstat("src/a.txt");
  ASSERT_TRUE(other.ok());
  EXPECT_FALSE(SameFile(*moved, *other));
}

TEST_F(RootWinTest, ChangesInPlace) {
  auto created = root_->CreateExclusive("src/new.txt", 0444);
  ASSERT_TRUE(created.ok()) << created.error().Message();
  ASSERT_TRUE(created->WriteAll("new").ok());
  ASSERT_TRUE(created->Sync().ok());
  ASSERT_TRUE(created->Close().ok());
  auto again = root_->CreateExclusive("src/new.txt", 0644);
  ASSERT_FALSE(again.ok());
  EXPECT_TRUE(IsExist(again.error()));
  // The owner-write bit is the read-only attribute.
  auto info = root_->Lstat("src/new.txt");
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info->perm & 0200, 0u);
  // A rename replaces its target in one step; a read-only file can still be removed.
  ASSERT_TRUE(root_->Rename("src/new.txt", "src/a.txt").ok()) ;
  EXPECT_EQ(Read("src/a.txt"), "new");
  ASSERT_TRUE(root_->Remove("src/a.txt").ok());
  EXPECT_TRUE(IsNotExist(root_->Lstat("src/a.txt").error()));
  ASSERT_TRUE(root_->Mkdir("src/d", 0755).ok());
  ASSERT_TRUE(root_->SyncDir("src").ok());
  ASSERT_TRUE(root_->CreateExclusive("src/d/f", 0644).ok());
  auto busy = root_->Remove("src/d");
  ASSERT_FALSE(busy.ok());
  EXPECT_TRUE(IsExist(busy.error())) << busy.error().Message();
  auto canonical = root_->Canonical();
  ASSERT_TRUE(canonical.ok()) << canonical.error().Message();
  EXPECT_EQ(ToLowerAscii(*canonical), ToLowerAscii(scratch_ / "proj"));
}

// The read-only attribute belongs to the file: removing one of its names leaves the others
// read-only.
TEST_F(RootWinTest, RemovingOneNameOfAReadOnlyFileKeepsTheOthersReadOnly) {
  auto created = root_->CreateExclusive("src/ro.txt", 0444);
  ASSERT_TRUE(created.ok()) << created.error().Message();
  ASSERT_TRUE(created->Close().ok());
  ASSERT_TRUE(root_->Link("src/ro.txt", "src/second.txt").ok());
  ASSERT_TRUE(root_->Remove("src/ro.txt").ok());
  auto info = root_->Lstat("src/second.txt");
  ASSERT_TRUE(info.ok()) << info.error().Message();
  EXPECT_EQ(info->perm & 0200, 0u);
}

TEST(FsWinTest, LocksAtomicWritesAndTheConfigurationFolder) {
  ScratchDir scratch;
  auto first = FileLock::TryLock(scratch / "lock");
  ASSERT_TRUE(first.ok()) << first.error().Message();
  auto second = FileLock::TryLock(scratch / "lock");
  ASSERT_FALSE(second.ok());
  EXPECT_TRUE(IsWouldBlock(second.error())) << second.error().Message();
  first->reset();
  EXPECT_TRUE(FileLock::TryLock(scratch / "lock").ok());

  ASSERT_TRUE(WriteFileAtomic(scratch / "data", "one", 0600).ok());
  ASSERT_TRUE(WriteFileAtomic(scratch / "data", "two", 0400).ok());
  ASSERT_TRUE(WriteFileAtomic(scratch / "data", "three", 0600).ok());
  EXPECT_EQ(scratch.Read("data"), "three");
  auto left = std::distance(std::filesystem::directory_iterator(scratch.path()),
                            std::filesystem::directory_iterator());
  EXPECT_EQ(left, 2);  // the lock and the data, no temporary file

  ASSERT_TRUE(SetEnv("APPDATA", scratch.path()).ok());
  auto config = UserConfigDir();
  ASSERT_TRUE(config.ok());
  EXPECT_EQ(*config, scratch.path());
  ASSERT_TRUE(SetEnv("APPDATA", "").ok());
  EXPECT_FALSE(UserConfigDir().ok());
}

}  // namespace
}  // namespace tavix::platform
