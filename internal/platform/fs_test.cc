/*
 * Tests for the Linux file-system helpers: the configuration folder, private folder creation,
 * atomic writes, bounded reads, tree removal, temporary folders, folder sync, locks, and path
 * keys. Each test works in its own ScratchDir. ScopedEnv overrides environment variables and
 * restores them afterwards. Lock contention is checked against the same process and against a
 * shell child started with RunProcess.
 */
#include "internal/platform/fs.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <optional>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/base/text.h"
#include "internal/platform/process.h"
#include "internal/platform/test_support.h"

namespace tavix::platform {
namespace {

using namespace std::chrono_literals;
using testing::ScratchDir;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// The names are sorted so that ElementsAre does not depend on directory order.
std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    out.push_back(entry.path().filename().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// lstat reports the link's own mode for a link. Only the permission bits are kept.
uint32_t PermOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

// Sets environment variables for one test and puts the old values back.
class ScopedEnv {
 public:
  // Only the first Set of a name records its old value, so later Sets cannot overwrite the saved
  // original. nullopt unsets the variable.
  void Set(const std::string& name, std::optional<std::string> value) {
    if (!saved_.count(name)) {
      const char* old = ::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  // Every touched variable is restored, and those that were absent before are unset again.
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// With both variables set, XDG wins. A relative or missing XDG falls back to $HOME/.config.
// Without $HOME the call is an error.
TEST(UserConfigDirTest, FollowsTheDesktopConventions) {
  ScopedEnv env;
  env.Set("XDG_CONFIG_HOME", "/xdg/config");
  env.Set("HOME", "/home/someone");
  EXPECT_EQ(*UserConfigDir(), "/xdg/config");

  env.Set("XDG_CONFIG_HOME", "relative/config");
  EXPECT_EQ(*UserConfigDir(), "/home/someone/.config");
  env.Set("XDG_CONFIG_HOME", std::nullopt);
  EXPECT_EQ(*UserConfigDir(), "/home/someone/.config");

  env.Set("HOME", std::nullopt);
  auto none = UserConfigDir();
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().Message(), "neither $XDG_CONFIG_HOME nor $HOME are defined");
}

// The trailing slash in the target is trimmed. The existing 0755 folder keeps its mode, and the
// new folders get 0700. A repeated call on an existing folder succeeds.
TEST(MkdirAllPrivateTest, CreatesMissingFoldersOwnerOnly) {
  ScratchDir scratch;
  scratch.Mkdir("open");
  ASSERT_EQ(::chmod((scratch / "open").c_str(), 0755), 0);
  ASSERT_TRUE(MkdirAllPrivate(scratch / "open/TavixAI/edit-transactions/").ok());
  EXPECT_EQ(PermOf(scratch / "open"), 0755u);  // existing folders are left as they are
  EXPECT_EQ(PermOf(scratch / "open/TavixAI"), 0700u);
  EXPECT_EQ(PermOf(scratch / "open/TavixAI/edit-transactions"), 0700u);
  EXPECT_TRUE(MkdirAllPrivate(scratch / "open/TavixAI").ok());

  scratch.Write("file", "");
  // The error names "file", not "file/sub", because the recursion fails on the parent first.
  auto blocked = MkdirAllPrivate(scratch / "file/sub");
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error().Message(), "mkdir " + (scratch / "file") + ": not a directory");
}

// Each write replaces both content and mode, and empty data gives an empty file. Only the target
// stays in the folder, so no temporary file is left behind.
TEST(WriteFileAtomicTest, ReplacesTheFileAndLeavesNoTemporaryFile) {
  ScratchDir scratch;
  const std::string target = scratch / "token.json";
  ASSERT_TRUE(WriteFileAtomic(target, "first", 0600).ok());
  EXPECT_EQ(scratch.Read("token.json"), "first");
  EXPECT_EQ(PermOf(target), 0600u);

  ASSERT_TRUE(WriteFileAtomic(target, "second, longer", 0640).ok());
  EXPECT_EQ(scratch.Read("token.json"), "second, longer");
  EXPECT_EQ(PermOf(target), 0640u);
  ASSERT_TRUE(WriteFileAtomic(target, "", 0600).ok());
  EXPECT_EQ(scratch.Read("token.json"), "");
  EXPECT_THAT(Names(scratch.path()), ElementsAre("token.json"));

  // With the ".pending-" prefix, again only the target file appears.
  ASSERT_TRUE(WriteFileAtomic(scratch / "record.json", "{}\n", 0600, ".pending-").ok());
  EXPECT_THAT(Names(scratch.path()), ElementsAre("record.json", "token.json"));
}

// A rename cannot put a file over a non-empty folder. The error starts with "rename", and only
// "taken" remains, with its contents intact.
TEST(WriteFileAtomicTest, RemovesTheTemporaryFileOnFailure) {
  ScratchDir scratch;
  // The rename cannot put a file over a non-empty folder.
  scratch.Mkdir("taken");
  scratch.Write("taken/inside", "keep");
  auto over_dir = WriteFileAtomic(scratch / "taken", "data", 0600, ".pending-");
  ASSERT_FALSE(over_dir.ok());
  EXPECT_THAT(over_dir.error().Message(), ::testing::StartsWith("rename "));
  EXPECT_THAT(Names(scratch.path()), ElementsAre("taken"));
  EXPECT_EQ(scratch.Read("taken/inside"), "keep");

  // With a missing folder the temporary file cannot be created, and the error has the not-exist
  // kind.
  auto no_folder = WriteFileAtomic(scratch / "missing/file", "data", 0600);
  ASSERT_FALSE(no_folder.ok());
  EXPECT_TRUE(IsNotExist(no_folder.error()));
  EXPECT_THAT(Names(scratch.path()), ElementsAre("taken"));
}

TEST(ReadFileLimitedTest, ReadsUpToTheLimit) {
  ScratchDir scratch;
  scratch.Write("ten", "0123456789");
  auto exact = ReadFileLimited(scratch / "ten", 10);
  ASSERT_TRUE(exact.ok());
  EXPECT_EQ(*exact, "0123456789");

  auto over = ReadFileLimited(scratch / "ten", 9);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().Message(), "read " + (scratch / "ten") + ": file too large");

  auto missing = ReadFileLimited(scratch / "none", 10);
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(IsNotExist(missing.error()));

  ASSERT_EQ(::mkfifo((scratch / "pipe").c_str(), 0600), 0);
  // The call runs on another thread so that a blocking open shows up as a timeout. On a timeout,
  // opening the write end unblocks the reader before the test fails. A pipe is not a regular file,
  // so the call must return false.
  auto attempt = std::async(std::launch::async, [&] { return ReadFileLimited(scratch / "pipe", 10).ok(); });
  if (attempt.wait_for(5s) != std::future_status::ready) {
    int writer = ::open((scratch / "pipe").c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);
    FAIL() << "reading a named pipe blocked";
  }
  EXPECT_FALSE(attempt.get());
}

// Two links into "keep" sit inside the tree. Removing the tree must delete the links and leave
// keep's contents alone.
TEST(RemoveTest, RemovesTreesWithoutFollowingLinks) {
  ScratchDir scratch;
  scratch.Mkdir("keep");
  scratch.Write("keep/precious", "x");
  scratch.Mkdir("tree");
  scratch.Mkdir("tree/a");
  scratch.Mkdir("tree/a/b");
  scratch.Write("tree/a/b/c", "x");
  scratch.Write("tree/file", "x");
  scratch.Symlink(scratch / "keep", "tree/link_to_keep");
  scratch.Symlink(scratch / "keep", "tree/a/b/deep_link");

  ASSERT_TRUE(RemoveAll(scratch / "tree").ok());
  EXPECT_THAT(Names(scratch.path()), ElementsAre("keep"));
  EXPECT_EQ(scratch.Read("keep/precious"), "x");
  // Removing a tree again, or a path that does not exist, succeeds.
  EXPECT_TRUE(RemoveAll(scratch / "tree").ok());
  EXPECT_TRUE(RemoveAll(scratch / "no/such/path").ok());

  // A link given directly is removed itself.
  scratch.Symlink(scratch / "keep", "alias");
  ASSERT_TRUE(RemoveAll(scratch / "alias").ok());
  EXPECT_TRUE(scratch.Exists("keep/precious"));
  EXPECT_FALSE(scratch.Exists("alias"));

  scratch.Write("single", "");
  ASSERT_TRUE(RemoveFile(scratch / "single").ok());
  // A second RemoveFile reports ENOENT with the "remove" op.
  auto again = RemoveFile(scratch / "single");
  ASSERT_FALSE(again.ok());
  EXPECT_TRUE(IsNotExist(again.error()));
  EXPECT_EQ(again.error().Message(), "remove " + (scratch / "single") + ": no such file or directory");
  auto full = RemoveFile(scratch / "keep");
  ASSERT_FALSE(full.ok());
  EXPECT_EQ(full.error().Message(), "remove " + (scratch / "keep") + ": directory not empty");
}

TEST(MakeTempDirTest, MakesFreshPrivateFolders) {
  auto first = MakeTempDir("tavix-verify-");
  auto second = MakeTempDir("tavix-verify-");
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_NE(*first, *second);
  EXPECT_THAT(std::filesystem::path(*first).filename().string(), ::testing::StartsWith("tavix-verify-"));
  EXPECT_EQ(PermOf(*first), 0700u);
  EXPECT_TRUE(RemoveAll(*first).ok());
  EXPECT_TRUE(RemoveAll(*second).ok());
  EXPECT_FALSE(std::filesystem::exists(*first));

  EXPECT_FALSE(MakeTempDir("a/b").ok());

  ScopedEnv env;
  ScratchDir scratch;
  // The trailing slash in TMPDIR is dropped, so TempDir equals the scratch path and new folders
  // are made directly inside it.
  env.Set("TMPDIR", scratch.path() + "/");
  EXPECT_EQ(TempDir(), scratch.path());
  auto inside = MakeTempDir("x-");
  ASSERT_TRUE(inside.ok());
  EXPECT_EQ(std::filesystem::path(*inside).parent_path().string(), scratch.path());
  env.Set("TMPDIR", "relative");
  EXPECT_EQ(TempDir(), "/tmp");
  env.Set("TMPDIR", std::nullopt);
  EXPECT_EQ(TempDir(), "/tmp");
}

TEST(SyncDirPathTest, FlushesFoldersOnly) {
  ScratchDir scratch;
  EXPECT_TRUE(SyncDirPath(scratch.path()).ok());
  auto missing = SyncDirPath(scratch / "missing");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(IsNotExist(missing.error()));
}

// Each TryLock opens its own file description, so a second lock in the same process is refused
// with the would-block kind.
TEST(FileLockTest, ExcludesOtherHoldersInThisProcess) {
  ScratchDir scratch;
  const std::string path = scratch / "project.lock";
  auto first = FileLock::TryLock(path);
  ASSERT_TRUE(first.ok()) << first.error().Message();
  EXPECT_EQ(PermOf(path), 0600u);

  auto second = FileLock::TryLock(path);
  ASSERT_FALSE(second.ok());
  EXPECT_TRUE(IsWouldBlock(second.error()));
  EXPECT_EQ(second.error().Message(), "lock " + path + ": resource temporarily unavailable");

  // Resetting the unique_ptr destroys the first lock and closes its descriptor, so the next
  // TryLock succeeds.
  first->reset();
  auto third = FileLock::TryLock(path);
  ASSERT_TRUE(third.ok());
  EXPECT_TRUE(std::filesystem::exists(path));  // the lock file stays

  // With a missing folder the open fails, and that failure is not of the would-block kind.
  auto bad = FileLock::TryLock(scratch / "missing/x.lock");
  ASSERT_FALSE(bad.ok());
  EXPECT_FALSE(IsWouldBlock(bad.error()));
}

TEST(FileLockTest, ExcludesAnotherProcess) {
  ScratchDir scratch;
  const std::string path = scratch / "project.lock";
  const std::string marker = scratch / "holding";

  // Another process takes the lock and keeps it until it is killed.
  auto [ctx, cancel] = WithCancel(Context::Background());
  ProcessSpec holder;
  holder.program = "sh";
  // The shell opens path on descriptor 9, takes a non-blocking flock, creates the marker, and then
  // execs sleep, which keeps descriptor 9 and with it the lock. "sh" becomes $0, path becomes $1,
  // and marker becomes $2.
  holder.args = {"-c", "exec 9>\"$1\" && flock -n 9 && : >\"$2\" && exec sleep 100", "sh", path, marker};
  holder.env = CurrentEnvironment();
  auto running = std::async(std::launch::async, [&, ctx = ctx] { return RunProcess(ctx, holder); });
  // The loop polls every 10 ms for up to 10 s until the marker shows the lock is held.
  for (auto until = Clock::now() + 10s; !std::filesystem::exists(marker) && Clock::now() < until;) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(std::filesystem::exists(marker));
  auto refused = FileLock::TryLock(path);
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(IsWouldBlock(refused.error()));

  // The test requires RunProcess to return ok after cancel, and the lock to be free once it has.
  cancel();
  ASSERT_TRUE(running.get().ok());
  auto taken = FileLock::TryLock(path);
  ASSERT_TRUE(taken.ok());

  // And while we hold it, another process is refused.
  ProcessSpec probe = holder;
  // flock -n exits non-zero when the lock is taken, so the probe must fail while taken is held.
  probe.args = {"-c", "exec 9>\"$1\" && flock -n 9", "sh", path};
  auto probed = RunProcess(Context::Background(), probe);
  ASSERT_TRUE(probed.ok());
  EXPECT_NE(probed->exitCode, 0);
}

// On a case-sensitive file system every element keeps its exact spelling, so folders whose names
// differ only in case get different keys; a link that only looks like another spelling of an
// element does not make the element count as case-insensitive.
TEST(PathTest, FolderKeyKeepsCaseWhereTheFileSystemDoes) {
  // "data" is a link to "Data". For "Data", the lstat of "data" finds the link's own inode, so
  // "Data" keeps its case.
  ScratchDir scratch;
  scratch.Mkdir("Proj");
  scratch.Mkdir("proj");
  scratch.Mkdir("Data");
  scratch.Symlink("Data", "data");
  // canonical resolves links in the scratch path, since FolderKey expects a canonical path.
  const std::string base = std::filesystem::canonical(scratch.path()).string();
  for (const char* name : {"Proj", "proj", "Data"}) {
    auto key = FolderKey(base + "/" + name);
    ASSERT_TRUE(key.ok()) << key.error().Message();
    EXPECT_EQ(*key, base + "/" + name);
  }
  auto top = FolderKey("/");
  ASSERT_TRUE(top.ok());
  EXPECT_EQ(*top, "/");
  // A missing element fails its lstat, and a relative path is rejected.
  EXPECT_FALSE(FolderKey(base + "/Missing").ok());
  EXPECT_FALSE(FolderKey("relative/Proj").ok());
}

TEST(PathTest, AbsolutePathAndExecutable) {
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  const std::string here(cwd);
  // ".." at the root stays at the root, so "/a/../../b" gives "/b". Relative inputs are joined to
  // the working folder, so "sub/../x" gives "/x" when that folder is "/".
  const std::pair<std::string, std::string> cases[] = {
      {"/a/./b//c/", "/a/b/c"},
      {"/a/../../b", "/b"},
      {"/", "/"},
      {"sub/../x", here == "/" ? "/x" : here + "/x"},
      {"", here},
      {".", here},
  };
  for (const auto& [in, out] : cases) {
    auto abs = AbsolutePath(in);
    ASSERT_TRUE(abs.ok());
    EXPECT_EQ(*abs, out) << in;
  }
  auto exe = ExecutablePath();
  ASSERT_TRUE(exe.ok());
  // The path must end in the test binary's own name.
  EXPECT_TRUE(HasSuffix(*exe, "/tavix_platform_test")) << *exe;
}

}  // namespace
}  // namespace tavix::platform
