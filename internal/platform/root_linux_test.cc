/*
 * Tests the Linux Root handle against a scratch tree in which "proj" is the root and "outside"
 * sits beside it, so that links and ".." can point out of the project. Each test builds links,
 * named pipes or moved folders through ScratchDir, using paths relative to the scratch folder. It
 * then calls Root methods with names relative to proj and checks two things: the error text or
 * data returned, and what exists on disk afterward. SetUp opens a fresh root per test, so every
 * test starts with proj/a/file.txt holding "hello".
 */
#include "internal/platform/root.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/platform/test_support.h"

namespace tavix::platform {
namespace {

using testing::ScratchDir;
using ::testing::ElementsAre;

// A project folder "proj" beside a folder "outside" holding a secret, so that links can point
// out of the project.
class RootTest : public ::testing::Test {
 protected:
  // The folders must exist before Root::Open, which opens the folder itself with O_DIRECTORY and
  // fails on a missing one; an ASSERT failure here ends the test before its body runs.
  void SetUp() override {
    scratch_.Mkdir("proj");
    scratch_.Mkdir("outside");
    scratch_.Write("outside/secret", "secret");
    scratch_.Mkdir("proj/a");
    scratch_.Write("proj/a/file.txt", "hello");
    auto root = Root::Open(scratch_ / "proj");
    ASSERT_TRUE(root.ok()) << root.error().Message();
    root_ = std::move(*root);
  }

  // Builds a scratch-side path for placing links in the project, e.g. Proj("abs_link") gives
  // "proj/abs_link", while Root calls take the bare "abs_link".
  std::string Proj(const std::string& name) const { return "proj/" + name; }

  ScratchDir scratch_;
  std::unique_ptr<Root> root_;
};

TEST_F(RootTest, OpenRequiresAnAbsoluteFolder) {
  auto relative = Root::Open("proj");
  ASSERT_FALSE(relative.ok());
  // A relative path is refused before any system call, with Open's own text rather than an errno
  // message.
  EXPECT_EQ(relative.error().Message(), "open proj: not an absolute path");

  auto file = Root::Open(scratch_ / "proj/a/file.txt");
  ASSERT_FALSE(file.ok());
  // O_DIRECTORY makes ::open fail with ENOTDIR on a regular file, hence "not a directory".
  EXPECT_EQ(file.error().Message(), "open " + (scratch_ / "proj/a/file.txt") + ": not a directory");

  auto missing = Root::Open(scratch_ / "nothing");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(IsNotExist(missing.error()));
  // Path() keeps the string given to Open unresolved, as the link case near the end shows too.
  EXPECT_EQ(root_->Path(), scratch_ / "proj");
}

TEST_F(RootTest, RefusesNamesThatLeaveTheFolder) {
  scratch_.Symlink(scratch_ / "outside/secret", Proj("abs_link"));
  scratch_.Symlink("../outside/secret", Proj("rel_link"));
  scratch_.Symlink("../outside", Proj("dir_link"));
  scratch_.Symlink("/", Proj("a/to_top"));

  // Every name gets the same escape error by a different route. An absolute name is stopped by
  // CheckName before any lookup. ".." and "a/../.." are stopped by RESOLVE_BENEATH. Absolute or
  // outward links make the kernel return EXDEV, which ResolveErr turns into the escape error.
  const std::vector<std::string> escaping = {
      "/etc/passwd", scratch_ / "outside/secret", "..", "../outside/secret", "a/../../outside/secret",
      "abs_link", "rel_link", "dir_link/secret", "a/to_top/etc/passwd", "a/../..",
  };
  for (const std::string& name : escaping) {
    SCOPED_TRACE(name);
    auto opened = root_->OpenRead(name);
    ASSERT_FALSE(opened.ok());
    EXPECT_TRUE(IsPathEscape(opened.error()));
    EXPECT_EQ(opened.error().Message(), "open " + name + ": path escapes from parent");
  }

  // The links themselves can be looked up; what lies behind them cannot.
  for (const char* name : {"abs_link", "rel_link", "dir_link"}) {
    // Lstat opens only the parent of a plain last element and stats that element with
    // AT_SYMLINK_NOFOLLOW, so the target is never resolved.
    auto info = root_->Lstat(name);
    ASSERT_TRUE(info.ok()) << info.error().Message();
    EXPECT_TRUE(info->IsSymlink());
  }
  // "dir_link/secret" fails while opening its parent dir_link. The ".." names are not plain last
  // elements, so they are resolved whole beneath the root. "/etc" is refused by CheckName.
  for (const char* name : {"dir_link/secret", "..", "../outside", "/etc"}) {
    auto info = root_->Lstat(name);
    ASSERT_FALSE(info.ok()) << name;
    EXPECT_TRUE(IsPathEscape(info.error())) << info.error().Message();
  }

  // Nothing may be created, linked or renamed through a link that leads out.
  auto created = root_->CreateExclusive("dir_link/new", 0600);
  ASSERT_FALSE(created.ok());
  EXPECT_EQ(created.error().Message(), "open dir_link/new: path escapes from parent");
  EXPECT_FALSE(scratch_.Exists("outside/new"));
  EXPECT_FALSE(root_->Rename("a/file.txt", "dir_link/moved").ok());
  EXPECT_FALSE(root_->Link("dir_link/secret", "stolen").ok());
  EXPECT_FALSE(root_->Remove("dir_link/secret").ok());
  // For "../made" the parent is "..", which the beneath resolution refuses before mkdirat runs.
  EXPECT_FALSE(root_->Mkdir("../made", 0700).ok());
  EXPECT_TRUE(scratch_.Exists("outside/secret"));
  EXPECT_FALSE(scratch_.Exists("outside/moved"));
  EXPECT_FALSE(scratch_.Exists("made"));
  EXPECT_FALSE(scratch_.Exists("proj/stolen"));
}

TEST_F(RootTest, FollowsLinksThatStayInside) {
  scratch_.Symlink("a/file.txt", Proj("inside_link"));
  scratch_.Symlink("../a", Proj("a/self"));

  // a/self leads out of a and back in, and "a/../a" climbs no higher than the root, so all three
  // stay beneath proj and are followed.
  for (const char* name : {"inside_link", "a/self/file.txt", "a/../a/file.txt"}) {
    SCOPED_TRACE(name);
    auto file = root_->OpenRead(name);
    ASSERT_TRUE(file.ok()) << file.error().Message();
    auto text = file->ReadUpTo(100);
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(*text, "hello");
  }
  auto info = root_->Lstat("inside_link");
  ASSERT_TRUE(info.ok());
  EXPECT_TRUE(info->IsSymlink());
  EXPECT_EQ(info->name, "inside_link");
}

// With Links::kNone no call goes through a link, not even one that stays inside.
TEST_F(RootTest, NoLinksRefusesEveryLinkOnTheWay) {
  // Links::kNone adds RESOLVE_NO_SYMLINKS, so the kernel refuses any link on the path with ELOOP,
  // whose text is "too many levels of symbolic links".
  scratch_.Symlink("a/file.txt", Proj("inside_link"));
  scratch_.Symlink("a", Proj("dir_link"));
  const auto none = Root::Links::kNone;
  for (const char* name : {"inside_link", "dir_link/file.txt"}) {
    SCOPED_TRACE(name);
    // The same name succeeds with the default setting, so only the link setting decides the
    // outcome.
    EXPECT_TRUE(root_->OpenRead(name).ok());
    auto file = root_->OpenRead(name, none);
    ASSERT_FALSE(file.ok());
    EXPECT_EQ(file.error().Message(),
              std::string("open ") + name + ": too many levels of symbolic links");
  }
  EXPECT_TRUE(root_->OpenRead("a/file.txt", none).ok());
  // A plain last element is stat'd without following, so kNone still describes the link itself. In
  // "dir_link/file.txt" the link is in the parent and is refused.
  auto looked_up = root_->Lstat("inside_link", none);
  ASSERT_TRUE(looked_up.ok());
  EXPECT_TRUE(looked_up->IsSymlink());
  EXPECT_FALSE(root_->Lstat("dir_link/file.txt", none).ok());
  // SyncDir resolves the whole name with kNone flags, so a final link fails too.
  EXPECT_FALSE(root_->SyncDir("dir_link", none).ok());

  // Changes below a linked folder are refused and leave the folder untouched.
  EXPECT_FALSE(root_->CreateExclusive("dir_link/new.txt", 0600, none).ok());
  EXPECT_FALSE(root_->Link("a/file.txt", "dir_link/second.txt", none).ok());
  EXPECT_FALSE(root_->Rename("a/file.txt", "dir_link/moved.txt", none).ok());
  EXPECT_FALSE(root_->Remove("dir_link/file.txt", none).ok());
  EXPECT_FALSE(scratch_.Exists("proj/a/new.txt"));
  EXPECT_FALSE(scratch_.Exists("proj/a/second.txt"));
  EXPECT_FALSE(scratch_.Exists("proj/a/moved.txt"));
  EXPECT_TRUE(scratch_.Exists("proj/a/file.txt"));
  // The same calls on real folders work, and a link itself can still be renamed or removed.
  auto created = root_->CreateExclusive("a/new.txt", 0600, none);
  ASSERT_TRUE(created.ok()) << created.error().Message();
  EXPECT_TRUE(root_->Link("a/new.txt", "a/second.txt", none).ok());
  EXPECT_TRUE(root_->Rename("a/second.txt", "a/moved.txt", none).ok());
  EXPECT_TRUE(root_->Remove("a/moved.txt", none).ok());
  // Only the parent "." is resolved; renameat and unlinkat act on the link entry without following
  // it.
  EXPECT_TRUE(root_->Rename("inside_link", "renamed_link", none).ok());
  EXPECT_TRUE(root_->Remove("renamed_link", none).ok());
}

TEST_F(RootTest, ReportsLinkLoopsAndMissingNames) {
  // A loop yields ELOOP, the same message as a kNone refusal, so the text alone does not tell the
  // two apart.
  scratch_.Symlink("loop2", Proj("loop1"));
  scratch_.Symlink("loop1", Proj("loop2"));
  auto loop = root_->OpenRead("loop1");
  ASSERT_FALSE(loop.ok());
  EXPECT_EQ(loop.error().Message(), "open loop1: too many levels of symbolic links");

  auto missing = root_->OpenRead("a/missing.txt");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(IsNotExist(missing.error()));
  EXPECT_EQ(missing.error().Message(), "open a/missing.txt: no such file or directory");

  // OpenParent opens "a/file.txt" with O_DIRECTORY, which fails with ENOTDIR under the "lstat"
  // operation name.
  auto not_dir = root_->Lstat("a/file.txt/x");
  ASSERT_FALSE(not_dir.ok());
  EXPECT_EQ(not_dir.error().Message(), "lstat a/file.txt/x: not a directory");
}

TEST_F(RootTest, RefusesEmptyNamesAndNulBytes) {
  // CheckName maps an empty name to ENOENT, so IsNotExist holds without any lookup.
  auto empty = root_->OpenRead("");
  ASSERT_FALSE(empty.ok());
  EXPECT_TRUE(IsNotExist(empty.error()));

  // The explicit length keeps the NUL and everything after it in the string. A C string handed to
  // the kernel would end at the NUL; CheckName refuses it first with EINVAL.
  const std::string with_nul("a/file.txt\0/../../outside/secret", 32);
  auto nul = root_->OpenRead(with_nul);
  ASSERT_FALSE(nul.ok());
  EXPECT_THAT(nul.error().Message(), ::testing::EndsWith(": invalid argument"));
  EXPECT_FALSE(root_->Lstat(with_nul).ok());
  EXPECT_FALSE(root_->CreateExclusive(std::string("x\0y", 3), 0600).ok());
  EXPECT_FALSE(scratch_.Exists("proj/x"));
}

TEST_F(RootTest, OpeningANamedPipeDoesNotBlock) {
  // With no writer, a blocking read-only open of a FIFO would wait. OpenRead opens with O_NONBLOCK
  // and keeps the flag, because the entry is neither regular nor a directory.
  ASSERT_EQ(::mkfifo((scratch_ / "proj/pipe").c_str(), 0600), 0);
  // Runs on another thread so that a blocked open shows up as a timeout rather than hanging the
  // test.
  auto attempt = std::async(std::launch::async, [&] {
    auto file = root_->OpenRead("pipe");
    if (!file.ok()) return std::string("open failed: ") + file.error().Message();
    auto info = file->Stat();
    if (!info.ok() || info->type != kTypeNamedPipe) return std::string("wrong type");
    char buf[8];
    auto n = file->Read(buf, sizeof buf);  // no writer: end of file or "try again", never a wait
    if (n.ok() && *n != 0) return std::string("unexpected data");
    return std::string("ok");
  });
  if (attempt.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    // Release the blocked open so the test can end, then fail.
    int writer = ::open((scratch_ / "proj/pipe").c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);
    FAIL() << "opening a named pipe blocked";
  }
  EXPECT_EQ(attempt.get(), "ok");
}

// What OpenRegular reads of a name, "refused" when it fails.
std::string ReadRegular(const Root& root, const std::string& name,
                        Root::LookupFolder* folder = nullptr) {
  // Reads at most 64 bytes; the size check below holds only because every file read here is
  // shorter than that.
  auto opened = root.OpenRegular(name, folder);
  if (!opened.ok()) return "refused";
  char buf[64];
  auto n = opened->file.Read(buf, sizeof buf);
  if (!n.ok()) return "read failed";
  EXPECT_TRUE(opened->info.IsRegular());
  EXPECT_EQ(opened->info.size, static_cast<int64_t>(*n));
  return std::string(buf, *n);
}

TEST_F(RootTest, OpenRegularOpensOnlyRegularFilesReachedWithoutLinks) {
  scratch_.Write("proj/top.txt", "top");
  scratch_.Symlink("a/file.txt", Proj("inside_link"));
  scratch_.Symlink("a", Proj("dir_link"));
  scratch_.Symlink(scratch_ / "outside/secret", Proj("out_link"));
  scratch_.Symlink("../outside", Proj("a/out_dir"));
  ASSERT_EQ(::mkdir((scratch_ / "proj/a/sub").c_str(), 0700), 0);
  struct Case {
    std::string name;
    std::string want;
  } cases[] = {
      {"a/file.txt", "hello"},     {"top.txt", "top"},
      {"inside_link", "refused"},  {"dir_link/file.txt", "refused"},
      {"out_link", "refused"},     {"a/out_dir/secret", "refused"},
      {"a", "refused"},            {"a/sub", "refused"},
      {"a/../a/file.txt", "refused"}, {"./a/file.txt", "refused"},
      {"a//file.txt", "refused"},  {"a/file.txt/", "refused"},
      {"/a/file.txt", "refused"},  {"missing", "refused"},
  };
  // One LookupFolder is reused across all cases. A folder kept from an earlier case, such as "a",
  // must never change the answer for a later one.
  Root::LookupFolder kept;
  for (const Case& c : cases) {
    // Refusals come from different checks in OpenRegular. Empty or dot elements ("a//file.txt",
    // "./a/file.txt", "a/../a/file.txt", the trailing slash) give EINVAL. A leading slash is
    // stopped by CheckName. Links in the folder part fail under RESOLVE_NO_SYMLINKS. A link,
    // folder or missing entry as the last element fails the fstatat check.
    EXPECT_EQ(ReadRegular(*root_, c.name), c.want) << c.name;
    EXPECT_EQ(ReadRegular(*root_, c.name, &kept), c.want) << c.name << " (kept folder)";
  }
  auto info = root_->OpenRegular("a/file.txt");
  ASSERT_TRUE(info.ok());
  // The info names only the last element, as produced by InfoFromStat(st, last).
  EXPECT_EQ(info->info.name, "file.txt");
}

TEST_F(RootTest, OpenRegularNeverOpensANamedPipe) {
  // A writer waiting in open is let go by any reader's open: it must still be waiting after.
  ASSERT_EQ(::mkfifo((scratch_ / "proj/a/pipe").c_str(), 0600), 0);
  const std::string pipe = scratch_ / "proj/a/pipe";
  auto writer = std::async(std::launch::async, [&] {
    int fd = ::open(pipe.c_str(), O_WRONLY);
    if (fd >= 0) ::close(fd);
  });
  Root::LookupFolder kept;
  EXPECT_EQ(ReadRegular(*root_, "a/pipe", &kept), "refused");
  EXPECT_EQ(ReadRegular(*root_, "a/pipe"), "refused");
  // OpenRegular rejects the FIFO at fstatat before any open, so the writer must still be waiting.
  EXPECT_EQ(writer.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout)
      << "the named pipe was opened";
  // A non-blocking reader open succeeds without a writer and lets the writer's open return, so
  // writer.wait() cannot hang.
  int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);  // releases the writer
  ASSERT_GE(reader, 0);
  writer.wait();
  ::close(reader);
}

TEST_F(RootTest, OpenRegularWithAKeptFolderFollowsTheNameNotTheOldFolder) {
  Root::LookupFolder kept;
  ASSERT_EQ(ReadRegular(*root_, "a/file.txt", &kept), "hello");
  // The folder kept open moves away and another takes its name.
  ASSERT_EQ(::rename((scratch_ / "proj/a").c_str(), (scratch_ / "outside/a").c_str()), 0);
  scratch_.Mkdir("proj/a");
  scratch_.Write("proj/a/file.txt", "new");
  // fstatat through the stale handle finds the old file, but the open from the root reaches the
  // new one with another inode. On that mismatch the first attempt resets the folder and looks "a"
  // up again, giving "new".
  EXPECT_EQ(ReadRegular(*root_, "a/file.txt", &kept), "new");
  // The name replaced by a named pipe in the same folder: refused, not opened.
  ASSERT_EQ(::unlink((scratch_ / "proj/a/file.txt").c_str()), 0);
  ASSERT_EQ(::mkfifo((scratch_ / "proj/a/file.txt").c_str(), 0600), 0);
  // Both the kept lookup and the fresh retry see a FIFO, so the second attempt reports "not a
  // regular file".
  EXPECT_EQ(ReadRegular(*root_, "a/file.txt", &kept), "refused");
  // And by a link to the moved file: refused.
  ASSERT_EQ(::unlink((scratch_ / "proj/a/file.txt").c_str()), 0);
  scratch_.Symlink(scratch_ / "outside/a/file.txt", Proj("a/file.txt"));
  // fstatat without following sees a link, which is not regular. The final open also carries
  // O_NOFOLLOW and RESOLVE_NO_SYMLINKS.
  EXPECT_EQ(ReadRegular(*root_, "a/file.txt", &kept), "refused");
}

TEST_F(RootTest, LstatDescribesEntriesWithoutFollowing) {
  // Sets the mode explicitly so that the expected 0640 does not depend on how the file was first
  // created.
  ASSERT_EQ(::chmod((scratch_ / "proj/a/file.txt").c_str(), 0640), 0);
  auto file = root_->Lstat("a/file.txt");
  ASSERT_TRUE(file.ok());
  EXPECT_TRUE(file->IsRegular());
  EXPECT_EQ(file->perm, 0640u);
  // Five bytes, the length of "hello".
  EXPECT_EQ(file->size, 5);
  EXPECT_EQ(file->name, "file.txt");

  auto dir = root_->Lstat("a");
  ASSERT_TRUE(dir.ok());
  EXPECT_EQ(dir->type, kTypeDir);
  // "." is not a plain last element, so it is opened whole with O_PATH and described by fstat.
  auto top = root_->Lstat(".");
  ASSERT_TRUE(top.ok());
  EXPECT_TRUE(top->IsDir());

  ASSERT_EQ(::mkfifo((scratch_ / "proj/fifo").c_str(), 0600), 0);
  auto fifo = root_->Lstat("fifo");
  ASSERT_TRUE(fifo.ok());
  EXPECT_EQ(fifo->type, kTypeNamedPipe);
}

TEST_F(RootTest, CreateExclusiveRefusesExistingNames) {
  auto created = root_->CreateExclusive("a/new.txt", 0600);
  ASSERT_TRUE(created.ok()) << created.error().Message();
  ASSERT_TRUE(created->WriteAll("data").ok());
  ASSERT_TRUE(created->Sync().ok());
  ASSERT_TRUE(created->Close().ok());
  EXPECT_EQ(scratch_.Read("proj/a/new.txt"), "data");

  // O_CREAT with O_EXCL makes openat fail with EEXIST on an existing entry.
  auto again = root_->CreateExclusive("a/new.txt", 0600);
  ASSERT_FALSE(again.ok());
  EXPECT_TRUE(IsExist(again.error()));
  EXPECT_EQ(again.error().Message(), "open a/new.txt: file exists");

  // A dangling link counts as an existing name and is not followed to create its target.
  scratch_.Symlink("a/target.txt", Proj("dangling"));
  // O_CREAT with O_EXCL does not follow a final link, so the dangling link counts as existing and
  // its target is never created.
  auto through = root_->CreateExclusive("dangling", 0600);
  ASSERT_FALSE(through.ok());
  EXPECT_TRUE(IsExist(through.error()));
  EXPECT_FALSE(scratch_.Exists("proj/a/target.txt"));
}

TEST_F(RootTest, LinkRenameAndRemove) {
  ASSERT_TRUE(root_->Link("a/file.txt", "second.txt").ok());
  EXPECT_EQ(scratch_.Read("proj/second.txt"), "hello");

  // linkat never replaces an existing name, so it fails with EEXIST.
  auto onto = root_->Link("a/file.txt", "second.txt");
  ASSERT_FALSE(onto.ok());
  EXPECT_TRUE(IsExist(onto.error()));
  EXPECT_EQ(onto.error().Message(), "link a/file.txt second.txt: file exists");

  // A link is linked itself, never its target.
  scratch_.Symlink("a/file.txt", Proj("sym"));
  // linkat with flags 0 links the symlink entry itself, so sym2 is another link rather than a link
  // to file.txt.
  ASSERT_TRUE(root_->Link("sym", "sym2").ok());
  auto sym2 = root_->Lstat("sym2");
  ASSERT_TRUE(sym2.ok());
  EXPECT_TRUE(sym2->IsSymlink());

  scratch_.Write("proj/replacement.txt", "new text");
  // renameat replaces an existing target.
  ASSERT_TRUE(root_->Rename("replacement.txt", "a/file.txt").ok());
  EXPECT_EQ(scratch_.Read("proj/a/file.txt"), "new text");
  EXPECT_FALSE(scratch_.Exists("proj/replacement.txt"));
  auto missing_rename = root_->Rename("replacement.txt", "x");
  ASSERT_FALSE(missing_rename.ok());
  EXPECT_EQ(missing_rename.error().Message(),
            "rename replacement.txt x: no such file or directory");

  ASSERT_TRUE(root_->Remove("second.txt").ok());
  EXPECT_FALSE(scratch_.Exists("proj/second.txt"));
  // unlink and rmdir both fail with ENOENT here; rmdir's error is not ENOTDIR, so it is the one
  // reported.
  auto gone = root_->Remove("second.txt");
  ASSERT_FALSE(gone.ok());
  EXPECT_TRUE(IsNotExist(gone.error()));
  EXPECT_EQ(gone.error().Message(), "remove second.txt: no such file or directory");

  // Plain unlink refuses a directory, so rmdir runs and its ENOTEMPTY is reported.
  auto full = root_->Remove("a");
  ASSERT_FALSE(full.ok());
  EXPECT_EQ(full.error().Message(), "remove a: directory not empty");

  ASSERT_TRUE(root_->Mkdir("empty", 0700).ok());
  auto made = root_->Lstat("empty");
  ASSERT_TRUE(made.ok());
  EXPECT_TRUE(made->IsDir());
  ASSERT_TRUE(root_->SyncDir("empty").ok());
  ASSERT_TRUE(root_->SyncDir(".").ok());
  ASSERT_TRUE(root_->Remove("empty").ok());
  EXPECT_FALSE(scratch_.Exists("proj/empty"));

  // After trimming, each name ends in "." or "..", which OpenParentForChange refuses with EINVAL
  // before unlinkat runs.
  for (const char* name : {".", "a/..", "a/."}) {
    EXPECT_FALSE(root_->Remove(name).ok()) << name;
  }
  EXPECT_TRUE(scratch_.Exists("proj/a"));
}

TEST_F(RootTest, FileIdentityFollowsTheFileObject) {
  // EXPECT rather than ASSERT, since gtest's ASSERT macros only work in functions returning void
  // and this lambda returns a value.
  auto identity_of = [&](const std::string& name) {
    auto file = root_->OpenRead(name);
    EXPECT_TRUE(file.ok());
    auto info = file->Stat();
    EXPECT_TRUE(info.ok());
    return std::make_pair(FileIdentity(*info), *info);
  };
  auto [before, before_info] = identity_of("a/file.txt");
  // A rename keeps the inode, so the identity is unchanged.
  ASSERT_TRUE(root_->Rename("a/file.txt", "moved.txt").ok());
  auto [after_rename, renamed_info] = identity_of("moved.txt");
  EXPECT_EQ(after_rename, before);
  EXPECT_TRUE(SameFile(before_info, renamed_info));

  // The same text written as a new file under the old name is another file.
  auto rewritten = root_->CreateExclusive("a/file.txt", 0644);
  ASSERT_TRUE(rewritten.ok());
  ASSERT_TRUE(rewritten->WriteAll("hello").ok());
  ASSERT_TRUE(rewritten->Close().ok());
  auto [other, other_info] = identity_of("a/file.txt");
  EXPECT_NE(other, before);
  EXPECT_FALSE(SameFile(before_info, other_info));
}

TEST_F(RootTest, WalkVisitsInByteOrderWithoutFollowingLinks) {
  scratch_.Write("proj/B.txt", "");
  scratch_.Write("proj/a.txt", "");
  scratch_.Mkdir("proj/b");
  scratch_.Mkdir("proj/a/y");
  scratch_.Write("proj/a/y/q", "");
  scratch_.Write("proj/a/z", "");
  scratch_.Symlink("a", Proj("link"));
  scratch_.Symlink("../outside", Proj("out"));

  // Each path is recorded with "/" for a directory and "@" for a link. Names are sorted bytewise
  // per directory and each subtree is finished before the next name, so "B.txt" comes first and
  // a's contents come before "a.txt".
  auto walk = [&](std::string_view dir, std::function<Root::WalkAction(const std::string&)> decide) {
    std::vector<std::string> seen;
    Status st = root_->Walk(dir, [&](const std::string& path, const DirEntry& entry) {
      seen.push_back(path + (entry.IsDir() ? "/" : "") + ((entry.type & kTypeSymlink) ? "@" : ""));
      return decide(path);
    });
    EXPECT_TRUE(st.ok());
    return seen;
  };
  auto go_on = [](const std::string&) { return Root::WalkAction::kContinue; };

  EXPECT_THAT(walk(".", go_on),
              ElementsAre("./", "B.txt", "a/", "a/file.txt", "a/y/", "a/y/q", "a/z", "a.txt", "b/",
                          "link@", "out@"));
  EXPECT_THAT(walk("a", go_on), ElementsAre("a/", "a/file.txt", "a/y/", "a/y/q", "a/z"));
  // Lstat reports "link" as a link, not a directory, so the callback runs once and nothing is
  // entered.
  EXPECT_THAT(walk("link", go_on), ElementsAre("link@"));

  auto skip_a = [](const std::string& p) {
    // kSkipDir on a file changes nothing, since files are never descended into anyway.
    return p == "a" || p == "B.txt" ? Root::WalkAction::kSkipDir : Root::WalkAction::kContinue;
  };
  // Skipping a file passes over that file only.
  EXPECT_THAT(walk(".", skip_a),
              ElementsAre("./", "B.txt", "a/", "a.txt", "b/", "link@", "out@"));

  auto stop_at_y = [](const std::string& p) {
    return p == "a/y" ? Root::WalkAction::kStop : Root::WalkAction::kContinue;
  };
  // kStop sets the shared stopped flag, and each enclosing visit returns on seeing it, so nothing
  // after a/y is visited.
  EXPECT_THAT(walk(".", stop_at_y), ElementsAre("./", "B.txt", "a/", "a/file.txt", "a/y/"));
}

TEST_F(RootTest, WalkReportsErrors) {
  Status missing = root_->Walk("nothing", [](const std::string&, const DirEntry&) {
    return Root::WalkAction::kContinue;
  });
  ASSERT_FALSE(missing.ok());
  // The first Lstat's error is returned directly; with no on_error given, it is not routed through
  // report.
  EXPECT_EQ(missing.error().Message(), "lstat nothing: no such file or directory");

  Status escaping = root_->Walk("..", [](const std::string&, const DirEntry&) {
    return Root::WalkAction::kContinue;
  });
  ASSERT_FALSE(escaping.ok());
  EXPECT_TRUE(IsPathEscape(escaping.error()));

  // A directory replaced by a link between listing and descent is not entered: the error goes
  // to on_error, which may let the walk go on.
  scratch_.Mkdir("proj/a/sub");
  scratch_.Write("proj/a/sub/inner", "");
  std::vector<std::string> errors;
  std::vector<std::string> seen;
  Status st = root_->Walk(
      ".",
      [&](const std::string& path, const DirEntry&) {
        seen.push_back(path);
        if (path == "a/file.txt") {
          // Runs while a's sorted entries ("file.txt", "sub") are being visited, so sub was
          // already listed as a directory before it is replaced by a link.
          std::filesystem::remove_all(scratch_ / "proj/a/sub");
          ::symlink("../../outside", (scratch_ / "proj/a/sub").c_str());
        }
        return Root::WalkAction::kContinue;
      },
      [&](const std::string& path, const Error& err) -> Status {
        errors.push_back(path);
        return OkStatus();
      });
  EXPECT_TRUE(st.ok());
  // Opening "a/sub" with O_NOFOLLOW and RESOLVE_NO_SYMLINKS fails. report hands the error to
  // on_error, whose OK status lets the walk go on.
  EXPECT_THAT(errors, ElementsAre("a/sub"));
  EXPECT_THAT(seen, ::testing::Not(::testing::Contains("a/sub/secret")));
}

TEST_F(RootTest, CanonicalResolvesLinksInTheFolderPath) {
  scratch_.Symlink(scratch_ / "proj", "proj_link");
  auto via_link = Root::Open(scratch_ / "proj_link");
  ASSERT_TRUE(via_link.ok());
  EXPECT_EQ((*via_link)->Path(), scratch_ / "proj_link");
  auto canonical = (*via_link)->Canonical();
  ASSERT_TRUE(canonical.ok()) << canonical.error().Message();
  // Computed rather than written out, since the scratch folder's own path may pass through links.
  std::string expected = std::filesystem::canonical(scratch_ / "proj").string();
  EXPECT_EQ(*canonical, expected);

  // A folder moved after opening is still named by where it is now.
  ASSERT_EQ(::rename((scratch_ / "proj").c_str(), (scratch_ / "moved").c_str()), 0);
  // The stored path no longer leads to the opened folder, so Canonical falls back to the kernel's
  // name for the descriptor under /proc/self/fd.
  auto after_move = root_->Canonical();
  ASSERT_TRUE(after_move.ok()) << after_move.error().Message();
  EXPECT_EQ(*after_move, std::filesystem::canonical(scratch_ / "moved").string());
}

}  // namespace
}  // namespace tavix::platform
