/*
 * Tests for the platform file layer. It covers the identity string built from a FileInfo and the
 * SameFile comparison, the errno texts, and how PathError values keep their kind and fields
 * through wrapping. It also covers the File operations reached through a Root opened on a scratch
 * folder: bounded reads, writes, mode changes, stat, close, and batched directory listing. The
 * ScratchDir helpers create the setup files directly on disk, and the Root API then reads them
 * back.
 */
#include "internal/platform/file.h"

#include <errno.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <algorithm>
#include <map>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/platform/sys_linux.h"
#include "internal/platform/root.h"
#include "internal/platform/test_support.h"

namespace tavix::platform {
namespace {

using testing::ScratchDir;

// FileIdentity joins four lower-case hex fields with colons and no padding: the volume, the high
// and low 32-bit halves of fileIndex, and modTimeNs. So 0x1'0000002a splits into "1" and "2a".
// SameFile leaves the modification time out: changing only modTimeNs keeps the two infos the same
// file, while changing fileIndex does not.
TEST(FileIdentityTest, FormatsVolumeIndexHalvesAndTime) {
  FileInfo info;
  info.volume = 0x803;
  info.fileIndex = 0x1'0000002aULL;
  info.modTimeNs = 0x17d8e3a2b4c5d6e7LL;
  EXPECT_EQ(FileIdentity(info), "803:1:2a:17d8e3a2b4c5d6e7");
  // With a zero high half, that field still prints as "0" and is not dropped. A zero time also
  // prints as "0".
  info.fileIndex = 0x2a;
  info.modTimeNs = 0;
  EXPECT_EQ(FileIdentity(info), "803:0:2a:0");

  FileInfo other = info;
  other.modTimeNs = 99;
  EXPECT_TRUE(SameFile(info, other));
  other.fileIndex = 0x2b;
  EXPECT_FALSE(SameFile(info, other));
}

// Each text is the lower-case system message, as shell tools print it. On a failure the numeric
// code is streamed so the failing case is named.
TEST(ErrnoTextTest, ReadsAsOnTheCommandLine) {
  const std::pair<int, const char*> cases[] = {
      {ENOENT, "no such file or directory"},
      {EACCES, "permission denied"},
      {EEXIST, "file exists"},
      {ENOTDIR, "not a directory"},
      {EISDIR, "is a directory"},
      {ELOOP, "too many levels of symbolic links"},
      {ENOTEMPTY, "directory not empty"},
      {EAGAIN, "resource temporarily unavailable"},
      {EIO, "input/output error"},
      {EXDEV, "invalid cross-device link"},
      {ENOSPC, "no space left on device"},
      {ESTALE, "stale NFS file handle"},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(sys::ErrnoText(code), text) << code;
}

// Wrap puts "could not read: " before the inner message but keeps the PathError reachable.
// IsNotExist and As<PathError> therefore still see the op, path and code.
TEST(PathErrorTest, KindsAreRecognisedThroughWrapping) {
  Error missing = Wrap(sys::PathErr("open", "a.go", ENOENT), "could not read");
  EXPECT_EQ(missing.Message(), "could not read: open a.go: no such file or directory");
  EXPECT_TRUE(IsNotExist(missing));
  EXPECT_FALSE(IsExist(missing));
  auto* detail = As<PathError>(missing);
  ASSERT_NE(detail, nullptr);
  EXPECT_EQ(detail->op, "open");
  EXPECT_EQ(detail->path, "a.go");
  EXPECT_EQ(detail->code, ENOENT);

  EXPECT_TRUE(IsExist(sys::PathErr("mkdir", "d", EEXIST)));
  // ENOTEMPTY counts as an "exists" error, like EEXIST.
  EXPECT_TRUE(IsExist(sys::PathErr("remove", "d", ENOTEMPTY)));
  // EscapeErr carries no errno text. Its fixed text and its own kind keep it apart from not-exist
  // errors.
  Error escape = sys::EscapeErr("open", "../x");
  EXPECT_EQ(escape.Message(), "open ../x: path escapes from parent");
  EXPECT_TRUE(IsPathEscape(escape));
  EXPECT_FALSE(IsNotExist(escape));
  // LinkErr prints both paths after the op and keeps the second one as otherPath.
  Error renamed = sys::LinkErr("rename", "a", "b", EXDEV);
  EXPECT_EQ(renamed.Message(), "rename a b: invalid cross-device link");
  EXPECT_FALSE(IsPathEscape(renamed));
  EXPECT_EQ(As<PathError>(renamed)->otherPath, "b");
}

// Each test gets a fresh scratch folder and a Root opened on it. Files are created through
// scratch_ and opened through root_.
class FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto root = Root::Open(scratch_.path());
    // An assertion failure in SetUp stops the test body from running with a null root_.
    ASSERT_TRUE(root.ok());
    root_ = std::move(*root);
  }
  ScratchDir scratch_;
  std::unique_ptr<Root> root_;
};

// ReadUpTo returns up to limit + 1 bytes, so a caller can tell "at the limit" from "over it". With
// limit 9 all ten bytes come back, with 5 the six bytes "012345", and with 0 a single byte. Limits
// of 10 or more return the whole file.
TEST_F(FileTest, ReadUpToKeepsOneByteBeyondTheLimit) {
  scratch_.Write("ten", "0123456789");
  const std::pair<size_t, std::string> cases[] = {
      {10, "0123456789"}, {11, "0123456789"}, {9, "0123456789"}, {5, "012345"}, {0, "0"}};
  for (const auto& [limit, expected] : cases) {
    // A fresh handle is opened each round because the previous read moved the file offset.
    auto file = root_->OpenRead("ten");
    ASSERT_TRUE(file.ok());
    auto text = file->ReadUpTo(limit);
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(*text, expected) << limit;
  }
  // Larger than one read block.
  std::string big(200 * 1024 + 3, 'x');
  scratch_.Write("big", big);
  auto file = root_->OpenRead("big");
  ASSERT_TRUE(file.ok());
  // The file is 200 KiB + 3 bytes and the limit is 1 MiB. The result must be exactly the file's
  // size, so reading continues across blocks and stops at end of file.
  auto text = file->ReadUpTo(1 << 20);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(text->size(), big.size());
}

// CreateExclusive makes the file with mode 0600, and Chmod then changes the mode through the open
// handle. Stat reports the new perm, the written size, and the name as given to the Root.
TEST_F(FileTest, WriteChmodStatAndClose) {
  auto file = root_->CreateExclusive("out", 0600);
  ASSERT_TRUE(file.ok());
  ASSERT_TRUE(file->WriteAll(std::string(100000, 'z')).ok());
  ASSERT_TRUE(file->Chmod(0640).ok());
  ASSERT_TRUE(file->Sync().ok());
  auto info = file->Stat();
  ASSERT_TRUE(info.ok());
  EXPECT_TRUE(info->IsRegular());
  EXPECT_EQ(info->perm, 0640u);
  EXPECT_EQ(info->size, 100000);
  EXPECT_EQ(info->name, "out");
  // modTimeNs is in nanoseconds since the epoch. This bound of 1.5e9 seconds fails for a zero time
  // or for a time stored in seconds.
  EXPECT_GT(info->modTimeNs, 1'500'000'000LL * 1'000'000'000LL);
  // After Close the File counts as closed. A write then fails with the "bad file descriptor" text
  // under op "write", and a second Close fails.
  ASSERT_TRUE(file->Close().ok());
  EXPECT_FALSE(file->IsOpen());
  auto closed = file->WriteAll("x");
  ASSERT_FALSE(closed.ok());
  EXPECT_EQ(closed.error().Message(), "write out: bad file descriptor");
  EXPECT_FALSE(file->Close().ok());

  // A file opened for reading cannot be written.
  auto reader = root_->OpenRead("out");
  ASSERT_TRUE(reader.ok());
  EXPECT_FALSE(reader->WriteAll("x").ok());
}

// The folder ends up with fourteen entries: ten files plus sub, lnk, fifo and sock. ReadDir(n)
// returns at most n entries per call, resumes where the previous call stopped, and returns an
// empty batch at the end. The emplace check requires every name to appear exactly once.
TEST_F(FileTest, ReadDirListsTypesAndContinues) {
  for (int i = 0; i < 10; ++i) scratch_.Write("f" + std::to_string(i), "");
  scratch_.Mkdir("sub");
  scratch_.Symlink("f0", "lnk");
  ASSERT_EQ(::mkfifo((scratch_ / "fifo").c_str(), 0600), 0);
  // Binding a Unix socket to a path creates a socket file there, and that file stays after the
  // descriptor is closed.
  int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string sock_path = scratch_ / "sock";
  // sun_path has a fixed size. The zero-initialised addr keeps a shorter path NUL-terminated.
  ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
  std::copy(sock_path.begin(), sock_path.end(), addr.sun_path);
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(sock);

  auto dir = root_->OpenRead(".");
  ASSERT_TRUE(dir.ok());
  std::map<std::string, uint32_t> seen;
  // Twenty rounds of three cover fourteen entries. The loop ends at the first empty batch.
  for (int round = 0; round < 20; ++round) {
    auto batch = dir->ReadDir(3);
    ASSERT_TRUE(batch.ok());
    EXPECT_LE(batch->size(), 3u);
    if (batch->empty()) break;
    for (const DirEntry& e : *batch) EXPECT_TRUE(seen.emplace(e.name, e.type).second) << e.name;
  }
  EXPECT_EQ(seen.size(), 14u);
  // A regular file has type 0. Folders, links, pipes and sockets each carry their own type
  // constant.
  EXPECT_EQ(seen["f3"], 0u);
  EXPECT_EQ(seen["sub"], kTypeDir);
  EXPECT_EQ(seen["lnk"], kTypeSymlink);
  EXPECT_EQ(seen["fifo"], kTypeNamedPipe);
  EXPECT_EQ(seen["sock"], kTypeSocket);

  auto all = root_->OpenRead(".");
  ASSERT_TRUE(all.ok());
  // ReadDir(0) returns every entry in a single call.
  auto everything = all->ReadDir(0);
  ASSERT_TRUE(everything.ok());
  EXPECT_EQ(everything->size(), 14u);

  scratch_.Mkdir("empty");
  auto empty = root_->OpenRead("empty");
  ASSERT_TRUE(empty.ok());
  auto none = empty->ReadDir(5);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());

  auto plain = root_->OpenRead("f1");
  ASSERT_TRUE(plain.ok());
  // Listing a regular file fails with the ENOTDIR text under op "readdir".
  auto not_dir = plain->ReadDir(5);
  ASSERT_FALSE(not_dir.ok());
  EXPECT_EQ(not_dir.error().Message(), "readdir f1: not a directory");
}

}  // namespace
}  // namespace tavix::platform
