/*
 * Tests verification snapshots against real Git repositories built with TestTree. Each test writes
 * and commits files, builds a workspace (and sometimes a baseline) in a fresh temporary folder,
 * and compares the tree read back by ReadTree with an expected map of relative paths to text and
 * mode. The fixture creates both folders empty before every test and removes the whole temporary
 * folder afterwards. The cases cover which files are included, link handling, prior and proposed
 * versions, modes, errors for changed files or missing Git, the size and path limits, and test
 * references.
 */
#include "internal/project/verify/verification_snapshot.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "internal/base/format.h"
#include "internal/platform/fs.h"
#include "internal/project/edits/fileops.h"
#include "internal/project/testing/test_tree.h"
#include "internal/project/verify/verify_test_support.h"

namespace tavix::project {
namespace {

using testing::CreationOf;
using testing::EditOf;
using testing::TestTree;
namespace fs = std::filesystem;

// One read-back entry; the defaulted equality lets EXPECT_EQ compare whole trees.
struct Copied {
  std::string text;
  uint32_t mode = 0;
  bool operator==(const Copied&) const = default;
};
// Prints the mode in octal, so a failed comparison shows 644 rather than its decimal value.
std::ostream& operator<<(std::ostream& out, const Copied& c) {
  return out << "{" << std::oct << c.mode << std::dec << " \"" << c.text << "\"}";
}
using Tree = std::map<std::string, Copied>;

// Every entry below a snapshot folder: files with text and mode; folders, links and anything else
// by a marker, so an unexpected link or folder shows.
Tree ReadTree(const std::string& folder) {
  Tree tree;
  // By default the iterator does not descend into linked folders, so a link shows up as one entry
  // and never as its target's contents.
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    // Keys are relative and use forward slashes, matching the expected maps.
    std::string rel = fs::relative(entry.path(), folder).generic_string();
    // symlink_status describes the link itself, so a link is never taken for the file it names.
    const fs::file_status st = entry.symlink_status();
    // The standard's permission values are the usual mode bits.
    const auto mode = static_cast<uint32_t>(st.permissions()) & 07777;
    if (fs::is_regular_file(st)) {
      std::ifstream in(entry.path(), std::ios::binary);
      std::stringstream text;
      text << in.rdbuf();
      tree[rel] = {text.str(), mode};
    } else if (fs::is_directory(st)) {
      // A trailing slash marks folders, so a folder cannot clash with a file of the same name.
      tree[rel + "/"] = {"", mode};
    } else {
      // The marker text makes any link or special entry appear as a mismatch.
      tree[rel] = {"<not a regular file>", 0};
    }
  }
  return tree;
}

class VerificationSnapshotTest : public ::testing::Test {
 protected:
  // The snapshot functions need both folders to exist and be empty.
  void SetUp() override {
    auto made = platform::MakeTempDir("tavix-snapshot-test-");
    ASSERT_TRUE(made.ok());
    out_ = *made;
    fs::create_directory(workspace());
    fs::create_directory(baseline());
  }
  void TearDown() override { (void)platform::RemoveAll(out_); }

  std::string workspace() const { return out_ + "/workspace"; }
  std::string baseline() const { return out_ + "/baseline"; }


  // Pair builds both the workspace and the baseline; Single builds only the workspace, with an
  // empty plan by default.
  Status Pair(const platform::Root& root, const EditPlan& plan) {
    return snapshotVerificationPair(Context::Background(), root, workspace(), baseline(), plan);
  }
  Status Single(const platform::Root& root, const EditPlan& plan = {}) {
    return snapshotForVerification(Context::Background(), root, workspace(), plan);
  }

  TestTree tree_;
  std::string out_;
};

TEST_F(VerificationSnapshotTest, HoldsExactlyTheTrackedFilesOfTheProjectFolder) {
  // The project is a sub-folder of its repository; untracked, ignored, deleted, linked and
  // unapproved entries stay out, and two spellings of one path count once.
  tree_.GitInit();
  tree_.Write("outside.txt", "above the project\n");
  tree_.Write("app/main.py", "print(1)\n");
  tree_.Write("app/pkg/util.py", "X = 1\n");
  tree_.Write("app/run.sh", "#!/bin/sh\n");
  fs::permissions(tree_ / "app/run.sh", fs::perms(0750));
  tree_.Write("app/private.txt", "mode 600\n");
  // 0600 has no execute bits, so it comes out as 0644.
  fs::permissions(tree_ / "app/private.txt", fs::perms(0600));
  tree_.Write("app/gone.py", "deleted later\n");
  // Both spellings are committed, but only Case.txt, the first one listed, is expected.
  tree_.Write("app/Case.txt", "upper\n");
  tree_.Write("app/case.txt", "lower\n");
  // Tracked, yet expected to stay out of the snapshot because of path approval.
  tree_.Write("app/.env", "SECRET=1\n");
  tree_.Write("app/real/inner.txt", "inner\n");
  // real's content appears once under real/, and linkdir does not appear at all.
  tree_.Symlink("real", "app/linkdir");
  tree_.Symlink("main.py", "app/link.py");
  tree_.Commit();
  // A file tracked below the linked folder: git records it under the link's name when the link
  // replaces the folder after the commit.
  tree_.Write("app/shadow/file.txt", "shadowed\n");
  tree_.Commit();
  tree_.Remove("app/shadow");
  tree_.Symlink("real", "app/shadow");
  // gone.py stays in the index but is missing on disk, so its copy yields 0 bytes without an
  // error.
  tree_.Remove("app/gone.py");
  tree_.Write("app/untracked.py", "not tracked\n");

  // The root is the app sub-folder, so outside.txt falls outside the listing prefix.
  auto root = tree_.OpenRoot("app");
  ASSERT_TRUE(root);
  Status built = Single(*root);
  ASSERT_TRUE(built.ok()) << built.error().Message();

  Tree expected = {
      {"Case.txt", {"upper\n", 0644}},
      {"main.py", {"print(1)\n", 0644}},
      {"pkg/", {"", 0755}},
      {"pkg/util.py", {"X = 1\n", 0644}},
      {"private.txt", {"mode 600\n", 0644}},
      {"real/", {"", 0755}},
      {"real/inner.txt", {"inner\n", 0644}},
      // Execute bits are kept as they were; read for everyone is added.
      {"run.sh", {"#!/bin/sh\n", 0754}},
  };
  EXPECT_EQ(ReadTree(workspace()), expected);
}

TEST_F(VerificationSnapshotTest, AFileSwappedForALinkAfterItsLookupIsNeverRead) {
  // A tracked file that another process replaced by a link to the project's protected file
  // between the lookup and the copy: the copy refuses it instead of following the link.
  tree_.GitInit();
  tree_.Write(".env", "SECRET=hunter2\n");
  tree_.Write("sub/data.txt", "plain\n");
  tree_.Write("sub/deeper/data.txt", "plain\n");
  tree_.Commit();
  // The tracked file is replaced after the commit by a link to .env one level up.
  tree_.Remove("sub/data.txt");
  tree_.Symlink("../.env", "sub/data.txt");
  tree_.Remove("sub/deeper");
  // deeper becomes a link to sub itself, so sub/deeper/data.txt resolves through a linked parent.
  tree_.Symlink(".", "sub/deeper");  // a linked folder on the way
  auto root = tree_.OpenRoot();
  auto into = platform::Root::Open(workspace());
  ASSERT_TRUE(root && into.ok());
  for (const char* path : {"sub/data.txt", "sub/deeper/data.txt"}) {
    // Calling the copy step directly models a swap made after the lookup passed; both paths must
    // fail with the changed-file error.
    auto copied = copyTrackedContent(*root, **into, path, kMaxVerificationFileBytes);
    ASSERT_FALSE(copied.ok()) << path;
    EXPECT_EQ(copied.error().Message(),
              "\"" + std::string(path) + "\" changed while preparing verification");
  }
  // Looked up first, both are left out; nothing of the protected file is anywhere.
  ASSERT_TRUE(Single(*root).ok());
  EXPECT_EQ(ReadTree(workspace()), Tree{});
}

TEST_F(VerificationSnapshotTest, BaselineHoldsThePriorVersionAndWorkspaceTheProposal) {
  tree_.GitInit();
  tree_.Write("edit.py", "old\n");
  tree_.Write("tool.sh", "#!/bin/sh\necho old\n");
  fs::permissions(tree_ / "tool.sh", fs::perms(0755));
  tree_.Write("moved.py", "moving\n");
  tree_.Write("removed.py", "removing\n");
  tree_.Write("same.py", "unchanged\n");
  tree_.Write("lib/keep.py", "");
  tree_.Commit();
  auto root = tree_.OpenRoot();
  ASSERT_TRUE(root);

  // plan->changes is then set to the single edit; the move and the removal still show in the
  // expected trees below.
  auto plan = PrepareFileOperations(*root, {"moved.py:lib/moved.py"}, {"removed.py"});
  ASSERT_TRUE(plan.ok()) << plan.error().Message();
  plan->changes = {EditOf(*root, "edit.py", "new\n")};
  Status built = Pair(*root, *plan);
  ASSERT_TRUE(built.ok()) << built.error().Message();

  // The baseline keeps removed.py and still has moved.py at its old place.
  Tree before = {
      {"edit.py", {"old\n", 0644}},
      {"lib/", {"", 0755}},
      {"lib/keep.py", {"", 0644}},
      {"moved.py", {"moving\n", 0644}},
      {"removed.py", {"removing\n", 0644}},
      {"same.py", {"unchanged\n", 0644}},
      {"tool.sh", {"#!/bin/sh\necho old\n", 0755}},
  };
  // The proposal has lib/moved.py instead of moved.py and no removed.py; tool.sh stays 0755,
  // because readableMode leaves that mode unchanged.
  Tree after = {
      {"edit.py", {"new\n", 0644}},
      {"lib/", {"", 0755}},
      {"lib/keep.py", {"", 0644}},
      {"lib/moved.py", {"moving\n", 0644}},
      {"same.py", {"unchanged\n", 0644}},
      {"tool.sh", {"#!/bin/sh\necho old\n", 0755}},
  };
  EXPECT_EQ(ReadTree(baseline()), before);
  EXPECT_EQ(ReadTree(workspace()), after);
}

TEST_F(VerificationSnapshotTest, CreatedFilesAndExecutableEditsKeepTheirModes) {
  tree_.GitInit();
  tree_.Write("tool.sh", "#!/bin/sh\necho old\n");
  // 0700 becomes 0744 in both versions, because the edit is written with the execute bits of the
  // prior mode.
  fs::permissions(tree_ / "tool.sh", fs::perms(0700));
  tree_.Write("tests/__init__.py", "");
  tree_.Commit();
  auto root = tree_.OpenRoot();
  ASSERT_TRUE(root);
  EditPlan plan;
  plan.changes = {EditOf(*root, "tool.sh", "#!/bin/sh\necho new\n"),
                  CreationOf("tests/test_new.py", "import unittest\n")};
  Status built = Pair(*root, plan);
  ASSERT_TRUE(built.ok()) << built.error().Message();
  EXPECT_EQ(ReadTree(baseline()), (Tree{{"tests/", {"", 0755}},
                                        {"tests/__init__.py", {"", 0644}},
                                        {"tool.sh", {"#!/bin/sh\necho old\n", 0744}}}));
  EXPECT_EQ(ReadTree(workspace()), (Tree{{"tests/", {"", 0755}},
                                         {"tests/__init__.py", {"", 0644}},
                                         {"tests/test_new.py", {"import unittest\n", 0644}},
                                         {"tool.sh", {"#!/bin/sh\necho new\n", 0744}}}));
}

TEST_F(VerificationSnapshotTest, AFileChangedOnDiskAfterTheProposalStopsTheBuild) {
  tree_.GitInit();
  tree_.Write("a.py", "one\n");
  tree_.Commit();
  auto root = tree_.OpenRoot();
  ASSERT_TRUE(root);
  EditPlan plan;
  plan.changes = {EditOf(*root, "a.py", "two\n")};
  // Changing the file after EditOf makes the before-check fail before anything is copied.
  tree_.Write("a.py", "edited by the user\n");
  Status built = Single(*root, plan);
  ASSERT_FALSE(built.ok());
  EXPECT_EQ(built.error().Message(),
            "\"a.py\" changed during review. Request a new edit for the current contents");
}

TEST_F(VerificationSnapshotTest, RefusesOutsideAGitWorkingTree) {
  // Without GitInit, gitPrefix fails and the fixed message is returned.
  tree_.Write("a.py", "x\n");
  auto root = tree_.OpenRoot();
  ASSERT_TRUE(root);
  Status built = Single(*root);
  ASSERT_FALSE(built.ok());
  EXPECT_EQ(built.error().Message(), "verification requires a Git working tree and Git on PATH");
}

TEST_F(VerificationSnapshotTest, SizeLimits) {
  tree_.GitInit();
  // A file of exactly the per-file limit is copied whole; the file added below, one byte larger,
  // fails.
  tree_.Write("exact.bin", std::string(2097152, 'a'));
  tree_.Commit();
  {
    auto root = tree_.OpenRoot();
    ASSERT_TRUE(root);
    Status built = Single(*root);
    ASSERT_TRUE(built.ok()) << built.error().Message();
    EXPECT_EQ(fs::file_size(workspace() + "/exact.bin"), 2097152u);
  }
  tree_.Write("over.bin", std::string(2097153, 'b'));
  tree_.Commit();
  (void)platform::RemoveAll(workspace());
  fs::create_directory(workspace());
  auto root = tree_.OpenRoot();
  ASSERT_TRUE(root);
  Status built = Single(*root);
  ASSERT_FALSE(built.ok());
  // The message says which file and what the user can do about it.
  EXPECT_EQ(built.error().Message(),
            "\"over.bin\" exceeds the verification limit of 2 MiB per file and 32 MiB total. "
            "Tests run on every file Git tracks in the open folder: open the sub-folder that "
            "holds the code and its tests instead, or stop tracking this file in Git");
}

TEST_F(VerificationSnapshotTest, TheTotalIsLimitedTo32MiB) {
  // Sixteen files of 2 MiB fill the total; the next non-empty file has no room left, while an
  // empty one still fits.
  tree_.GitInit();
  // The names starting with big sort before c-empty.txt and d-one.txt in Git's listing, so the
  // total is used up when those two are reached.
  for (int i = 0; i < 16; ++i) {
    tree_.Write("big" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".bin",
                std::string(2097152, 'x'));
  }
  tree_.Write("c-empty.txt", "");
  tree_.Write("d-one.txt", "1");
  tree_.Commit();
  auto root = tree_.OpenRoot();
  ASSERT_TRUE(root);
  Status built = Single(*root);
  ASSERT_FALSE(built.ok());
  EXPECT_EQ(built.error().Message(),
            "\"d-one.txt\" exceeds the verification limit of 2 MiB per file and 32 MiB total. "
            "The tracked files copied before it fill 32 MiB: open the sub-folder that holds the "
            "code and its tests instead, or stop tracking large files in Git");
  // Files copied before the failure stay in place; removing the partly filled folder is up to the
  // caller.
  EXPECT_TRUE(fs::exists(workspace() + "/c-empty.txt"));

  // A proposal's contents count on top of the copied files.
  tree_.Remove("d-one.txt");
  tree_.Commit();
  (void)platform::RemoveAll(workspace());
  fs::create_directory(workspace());
  EditPlan plan;
  plan.changes = {CreationOf("new.txt", "n")};
  built = Single(*root, plan);
  ASSERT_FALSE(built.ok());
  EXPECT_EQ(built.error().Message(), "verification is limited to 32 MiB of project files");
}

TEST_F(VerificationSnapshotTest, AtMost2500Paths) {
  tree_.GitInit();
  // 2,500 tracked files fill the path count exactly, and that still succeeds.
  for (int i = 0; i < 2500; ++i) tree_.Write("f/" + std::to_string(i), "");
  tree_.Commit();
  auto root = tree_.OpenRoot();
  ASSERT_TRUE(root);
  ASSERT_TRUE(Single(*root).ok());

  // A proposed path takes a place in the count too.
  (void)platform::RemoveAll(workspace());
  fs::create_directory(workspace());
  EditPlan plan;
  // The proposed path is in the set from the start, so the last tracked file reaches the limit.
  plan.changes = {CreationOf("new.txt", "n")};
  Status built = Single(*root, plan);
  ASSERT_FALSE(built.ok());
  EXPECT_EQ(built.error().Message(), "verification is limited to 2,500 tracked and proposed paths");
}

TEST_F(VerificationSnapshotTest, TestReferencesMustBeTrackedAndUnchanged) {
  tree_.GitInit();
  std::string text = testing::Lines(1, 12);
  tree_.Write("a.py", text);
  tree_.Commit();
  tree_.Write("untracked.py", "u\n");
  auto root = tree_.OpenRoot();
  ASSERT_TRUE(root);
  ASSERT_TRUE(Single(*root).ok());

  auto range = ReadSelection(*root, "a.py:5-9");
  ASSERT_TRUE(range.ok());
  EXPECT_TRUE(checkTestReferences(workspace(), {*range}).ok());

  // The whole file is compared, not the five lines.
  Snapshot stale = *range;
  // Appending to whole makes the expected file differ, although the selected lines stay the same.
  stale.whole += "line 13\n";
  // untracked.py can be read from the project but is absent from the workspace.
  auto untracked = ReadSelection(*root, "untracked.py");
  ASSERT_TRUE(untracked.ok());
  for (const Snapshot& bad : {stale, *untracked}) {
    Status checked = checkTestReferences(workspace(), {*range, bad});
    ASSERT_FALSE(checked.ok());
    EXPECT_EQ(checked.error().Message(),
              Quote(bad.path) +
                  " must be tracked and match the test snapshot. Review the selected files and "
                  "try again");
  }
}

}  // namespace
}  // namespace tavix::project
