/*
 * Runs Browse against temporary trees built by TestTree: a mixed root with protected, skipped,
 * linked and special entries, invalid or missing directory arguments, and an empty and an
 * oversized folder. The expected lists show both what is dropped and the order the explorer
 * receives.
 */
#include "internal/project/reading/browse.h"

#include <gtest/gtest.h>

#include "internal/project/testing/test_tree.h"

namespace tavix::project {
namespace {

using testing::TestTree;

// Folders get a trailing "/" so one vector comparison checks path, kind and order together.
std::vector<std::string> Paths(const Directory& d) {
  std::vector<std::string> out;
  for (const Entry& e : d.entries) out.push_back(e.path + (e.dir ? "/" : ""));
  return out;
}

TEST(BrowseTest, ListsApprovedEntriesDirectoriesFirst) {
  TestTree tree;
  for (const char* name : {"README.md", "b.txt", "A.txt", ".env", ".env.local", "id_rsa",
                           "server.pem", ".gitignore", "vendor", "src/main.go", "src/sub/x.go",
                           ".git/config", ".github/ci.yml", "Node_Modules/x.js", "__pycache__/c.pyc",
                           ".tavix-stage-1-0"}) {
    tree.Write(name, "x\n");
  }
  tree.Symlink("README.md", "file-link");
  tree.Symlink("src", "dir-link");
  tree.Symlink("/etc", "outside-link");
#ifndef _WIN32
  tree.Fifo("pipe");
#endif
  auto root = tree.OpenRoot();
  auto listed = Browse(*root, ".");
  ASSERT_TRUE(listed.ok()) << listed.error().Message();
  EXPECT_EQ(listed->path, ".");
  EXPECT_FALSE(listed->capped);
  // Dropped: secrets, key files, ".env*", ".git", the stage file, the skipped folders
  // "Node_Modules" and "__pycache__", every link and the pipe; "vendor" is a file here, so the
  // skipped-folder rule does not hide it.
  EXPECT_EQ(Paths(*listed), (std::vector<std::string>{".github/", "src/", ".gitignore", "A.txt",
                                                       "b.txt", "README.md", "vendor"}));
  EXPECT_EQ(listed->entries[1].name, "src");
  // Files carry their size, so the explorer can mark those too large to be taken whole;
  // folders carry none.
  EXPECT_EQ(listed->entries[1].size, -1);
  // Index 3 is "A.txt", whose content "x\n" is 2 bytes.
  EXPECT_EQ(listed->entries[3].size, 2);
  tree.Write("big.log", std::string(30000, 'x'));
  auto grown = Browse(*root, ".");
  ASSERT_TRUE(grown.ok());
  // Lower-cased, "b.txt" sorts before "big.log" because "." is below "i", so the new file lands at
  // index 5, before "README.md".
  ASSERT_EQ(grown->entries[5].name, "big.log");
  EXPECT_EQ(EncodeJson(ToJson(grown->entries[5])),
            R"({"name":"big.log","path":"big.log","dir":false,"size":30000})");
  EXPECT_EQ(EncodeJson(ToJson(grown->entries[0])),
            R"({"name":".github","path":".github","dir":true})");

  auto sub = Browse(*root, "src");
  ASSERT_TRUE(sub.ok());
  EXPECT_EQ(Paths(*sub), (std::vector<std::string>{"src/sub/", "src/main.go"}));
  // Skipped folders are hidden, not refused.
  auto hidden = Browse(*root, "Node_Modules");
  ASSERT_TRUE(hidden.ok());
  EXPECT_EQ(Paths(*hidden), (std::vector<std::string>{"Node_Modules/x.js"}));
}

TEST(BrowseTest, RefusesPathsOutsideOrProtected) {
  TestTree tree;
  tree.Write("src/a.go", "x\n");
  auto root = tree.OpenRoot();
  // Each argument fails the approval check, including "", "./src" and "src/", which are not clean
  // paths, so all get the same message.
  for (const char* dir : {"..", "/etc", "a\\b", "", "./src", ".git", "src/", "c:"}) {
    auto r = Browse(*root, dir);
    ASSERT_FALSE(r.ok()) << dir;
    EXPECT_EQ(r.error().Message(), "directory is outside the project or protected");
  }
  // A missing directory and a regular file pass approval and fail only when opened or read.
  EXPECT_FALSE(Browse(*root, "missing").ok());
  EXPECT_FALSE(Browse(*root, "src/a.go").ok());
  // A folder is never listed through a link, not even one to a protected folder inside.
  tree.Write(".git/config", "x\n");
  tree.Symlink(".git", "docs");
  tree.Symlink("src", "src-link");
  for (const char* dir : {"docs", "src-link"}) EXPECT_FALSE(Browse(*root, dir).ok()) << dir;
}

TEST(BrowseTest, EmptyAndCappedDirectories) {
  TestTree tree;
  tree.Mkdir("empty");
  for (int i = 0; i < 2000; ++i) tree.Write("many/f" + std::to_string(i) + ".txt", "");
  auto root = tree.OpenRoot();
  auto empty = Browse(*root, "empty");
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->entries.empty());
  EXPECT_FALSE(empty->capped);
  EXPECT_EQ(EncodeJson(ToJson(*empty)), R"({"path":"empty","entries":[],"capped":false})");
  auto many = Browse(*root, "many");
  ASSERT_TRUE(many.ok());
  EXPECT_TRUE(many->capped);
  EXPECT_EQ(many->entries.size(), 1500u);
}

}  // namespace
}  // namespace tavix::project
