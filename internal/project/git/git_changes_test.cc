/*
 * Tests the Git change listing and the changed-line ranges in repositories that TestTree sets up.
 * The steps that need no repository (line splitting, region finding, excerpt cutting) are called
 * directly on Lines() text. The fixture commits four files, so each TEST_F changes the working
 * tree, opens the root and then calls Changed, ChangedOverWholeLimit, ChangedContext or
 * localGitChanges. Ranges turns a ContextResult into comparable tuples so that a whole result list
 * can be checked in order.
 */
#include "internal/project/git/git_changes.h"

#include <gtest/gtest.h>

#include "internal/project/git/git_changes_internal.h"
#include "internal/project/testing/test_tree.h"

namespace tavix::project {
namespace {

using testing::Lines;
using testing::TestTree;

Context Bg() { return Context::Background(); }

// One match reduced to what the tests compare: path, anchor line, shown range and change label.
struct Range {
  std::string path;
  int line, start, end;
  std::string change;
  bool operator==(const Range&) const = default;
};
// Lets gtest print a Range when an EXPECT_EQ on vectors of them fails.
std::ostream& operator<<(std::ostream& os, const Range& r) {
  return os << r.path << ":" << r.line << " " << r.start << "-" << r.end << " " << r.change;
}
// Keeps the order of r.matches, so the expectations also check the order in which regions are
// listed.
std::vector<Range> Ranges(const ContextResult& r) {
  std::vector<Range> out;
  for (const auto& m : r.matches) out.push_back({m.path, m.line, m.startLine, m.endLine, m.change});
  return out;
}

TEST(GitLinesTest, TextLinesAndRegions) {
  EXPECT_TRUE(gitTextLines("").empty());
  // Only CR LF is folded; the lone CR stays inside "b\rc\n", and the last line keeps no line feed
  // because it had none.
  EXPECT_EQ(gitTextLines("a\r\nb\rc\nd"), (std::vector<std::string>{"a\n", "b\rc\n", "d"}));
  // CR LF against LF alone gives no regions at all.
  EXPECT_TRUE(gitLineChanges("a\r\nb\r\n", "a\nb\n").empty());
  EXPECT_EQ(gitLineChanges("a\nb\n", "a\nb"), (std::vector<lineChange>{{2, 2, false}}));
  EXPECT_EQ(gitLineChanges(Lines(1, 40), Lines(1, 9) + Lines(13, 40)),
            (std::vector<lineChange>{{10, 9, true}}));
  // Against empty old text, every new line forms one region.
  EXPECT_EQ(gitLineChanges("", "x\ny\n"), (std::vector<lineChange>{{1, 2, false}}));
  std::string edited = Lines(1, 4) + "two\n" + Lines(6, 29) + "changed\n" + Lines(31, 40);
  // Two single-line edits far apart stay two separate regions.
  EXPECT_EQ(gitLineChanges(Lines(1, 40), edited),
            (std::vector<lineChange>{{5, 5, false}, {30, 30, false}}));
}

TEST(GitLinesTest, ExcerptOfOneRegion) {
  Snapshot file;
  file.path = "f.txt";
  file.content = Lines(1, 40);
  bool cut = false;
  // A removal is shown three lines either side of the line that follows it: 10 - 3 = 7 to 10 + 3 =
  // 13.
  ContextMatch removed = changedExcerpt({10, 9, true}, file, cut);
  EXPECT_EQ(removed.line, 10);
  EXPECT_EQ(removed.startLine, 7);
  EXPECT_EQ(removed.endLine, 13);
  EXPECT_EQ(removed.change, "Near removed lines");
  EXPECT_FALSE(cut);
  // A one-line change gets three lines of context on each side, 17 to 23, with the changed line as
  // snippet.
  ContextMatch one = changedExcerpt({20, 20, false}, file, cut);
  EXPECT_EQ(one.startLine, 17);
  EXPECT_EQ(one.endLine, 23);
  EXPECT_EQ(one.snippet, "line 20");
  EXPECT_EQ(one.change, "Changed lines");
  EXPECT_FALSE(one.selectable);

  file.content = Lines(1, 50) + Lines(1, 300, "inserted ") + Lines(51, 60);
  ContextMatch big = changedExcerpt({51, 350, false}, file, cut);
  EXPECT_EQ(big.startLine, 48);
  EXPECT_EQ(big.endLine, 207);
  EXPECT_TRUE(cut);
  std::string wide;
  for (int i = 0; i < 400; ++i) wide += std::string(100, 'w') + "\n";
  file.content = Lines(1, 50) + wide;
  // With 400 lines of 101 bytes each, the range shrinks to the first changed line alone and is
  // still reported as cut.
  ContextMatch anchor_only = changedExcerpt({51, 450, false}, file, cut);
  EXPECT_EQ(anchor_only.startLine, 51);
  EXPECT_EQ(anchor_only.endLine, 51);
  EXPECT_TRUE(cut);
}

class GitChangesTest : public ::testing::Test {
 protected:
  // The committed state each TEST_F starts from; gone.txt and sub/inner.txt give a deletion and a
  // nested folder to work with.
  void SetUp() override {
    tree_.GitInit();
    tree_.Write("keep.txt", Lines(1, 40));
    tree_.Write("staged.txt", Lines(1, 10));
    tree_.Write("gone.txt", Lines(1, 5));
    tree_.Write("sub/inner.txt", Lines(1, 5));
    tree_.Commit();
  }
  TestTree tree_;
};

TEST_F(GitChangesTest, ChangedFilesAreListedOnce) {
  // staged.txt is changed both in the index and again in the working tree, yet must be listed only
  // once.
  tree_.Write("staged.txt", Lines(1, 11));
  tree_.Git("add staged.txt");
  tree_.Write("staged.txt", Lines(1, 12));
  // A deleted file is not listed here.
  tree_.Remove("gone.txt");
  std::string big;
  while (big.size() < 30 * 1024) big += "more text\n";
  // About 30 KiB, so it is missing from this list.
  tree_.Write("big.txt", big);
  tree_.Write("new.txt", "new\n");
  // .env is a new file but does not appear in the expected list.
  tree_.Write(".env", "SECRET=1\n");
  tree_.Write("sub/inner.txt", Lines(1, 6));
  auto root = tree_.OpenRoot();
  auto changed = Changed(Bg(), *root);
  ASSERT_TRUE(changed.ok()) << changed.error().Message();
  std::vector<std::string> sorted = *changed;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<std::string>{"new.txt", "staged.txt", "sub/inner.txt"}));

  // Opened at sub, the paths come back relative to that folder.
  auto sub_root = tree_.OpenRoot("sub");
  auto sub = Changed(Bg(), *sub_root);
  ASSERT_TRUE(sub.ok());
  EXPECT_EQ(*sub, (std::vector<std::string>{"inner.txt"}));
}

TEST_F(GitChangesTest, ChangedFilesTooLargeToTakeWholeAreListedApart) {
  std::string over(24577, 'x');
  // keep.txt is a modified tracked file, so ChangedOverWholeLimit reports it even though nothing
  // else separates it from small.txt.
  tree_.Write("keep.txt", over);                          // just over the whole-file limit
  tree_.Write("huge.txt", std::string(524289, 'y'));     // beyond what a range is cut from
  tree_.Write("small.txt", "s\n");
  auto root = tree_.OpenRoot();
  // huge.txt appears in neither list.
  auto large = ChangedOverWholeLimit(Bg(), *root);
  ASSERT_TRUE(large.ok()) << large.error().Message();
  EXPECT_EQ(*large, (std::vector<std::string>{"keep.txt"}));
  auto whole = Changed(Bg(), *root);
  ASSERT_TRUE(whole.ok());
  EXPECT_EQ(*whole, (std::vector<std::string>{"small.txt"}));
}

TEST_F(GitChangesTest, OutsideARepository) {
  TestTree plain;
  plain.Write("a.txt", "x\n");
  auto root = plain.OpenRoot();
  auto changed = Changed(Bg(), *root);
  ASSERT_FALSE(changed.ok());
  // Changed and ChangedContext fail with different messages.
  EXPECT_EQ(changed.error().Message(), "Git changes require a local Git working tree and Git on PATH");
  auto lines = ChangedContext(Bg(), *root);
  ASSERT_FALSE(lines.ok());
  EXPECT_EQ(lines.error().Message(), "Git changes require a local working tree and Git on PATH");
}

TEST_F(GitChangesTest, ChangedLinesOfModifiedNewAndDeletedFiles) {
  tree_.Write("keep.txt", Lines(1, 9) + Lines(13, 40));
  tree_.Remove("gone.txt");
  tree_.Write("new.txt", Lines(1, 5));
  std::string big;
  for (int i = 0; i < 2000; ++i) big += "row " + std::to_string(i) + "\n";
  tree_.Write("big.txt", big);
  auto root = tree_.OpenRoot();
  auto r = ChangedContext(Bg(), *root);
  ASSERT_TRUE(r.ok()) << r.error().Message();
  // Sorted by path; gone.txt is missing because a deleted file has no current lines to show, and
  // the new big.txt is cut at 160 lines.
  EXPECT_EQ(Ranges(*r), (std::vector<Range>{{"big.txt", 1, 1, 160, "Changed lines"},
                                            {"keep.txt", 10, 7, 13, "Near removed lines"},
                                            {"new.txt", 1, 1, 5, "Changed lines"}}));
  // limited reports that at least one range was cut short.
  EXPECT_TRUE(r->limited);  // the new 2,000-line file does not fit one range
  EXPECT_FALSE(r->matches[0].selectable);
  EXPECT_EQ(EncodeJson(ToJson(r->matches[2])),
            R"({"path":"new.txt","line":1,"snippet":"line 1","selectable":false,"startLine":1,)"
            R"("endLine":5,"terms":[],"change":"Changed lines"})");
}

TEST_F(GitChangesTest, CarriageReturnsAloneAreNoChange) {
  tree_.Write("keep.txt", "line 1\r\n" + Lines(2, 40));
  auto root = tree_.OpenRoot();
  auto r = ChangedContext(Bg(), *root);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->matches.empty());
  EXPECT_FALSE(r->limited);
}

TEST_F(GitChangesTest, ExtraRegionsFollowThePrimaryOnes) {
  tree_.Write("keep.txt", Lines(1, 4) + "five\n" + Lines(6, 29) + "thirty\n" + Lines(31, 40));
  tree_.Write("staged.txt", "one\n" + Lines(2, 10));
  auto root = tree_.OpenRoot();
  auto r = ChangedContext(Bg(), *root);
  ASSERT_TRUE(r.ok());
  // The first region of each file comes first, in path order, and keep.txt's second region
  // follows; staged.txt's range 1 to 4 stops at the top of the file instead of starting at -2.
  EXPECT_EQ(Ranges(*r), (std::vector<Range>{{"keep.txt", 5, 2, 8, "Changed lines"},
                                            {"staged.txt", 1, 1, 4, "Changed lines"},
                                            {"keep.txt", 30, 27, 33, "Changed lines"}}));
}

// The changed-files listing is capped like every Git output and fails with the runner's message.
TEST(GitChangesListingTest, OverTheCap) {
  TestTree tree;
  tree.GitInit();
  const std::string long_name(180, 'n');
  // 3,000 files with names of about 185 characters make the listing exceed the output cap.
  for (int i = 0; i < 3000; ++i) tree.Write("d/" + long_name + std::to_string(i), "");
  auto root = tree.OpenRoot();
  auto changed = Changed(Bg(), *root);
  ASSERT_FALSE(changed.ok());
  EXPECT_EQ(changed.error().Message(),
            "Git reported too many changes. Select a smaller folder or choose files individually");
}

// Without a commit, head stays empty and both the staged and the untracked file count as new in
// full.
TEST(GitChangesNoCommitTest, EveryFileCountsAsNew) {
  TestTree tree;
  tree.GitInit();
  tree.Write("tracked.txt", Lines(1, 3));
  tree.Git("add tracked.txt");
  tree.Write("untracked.txt", Lines(1, 2));
  auto root = tree.OpenRoot();
  auto scope = localGitChanges(Bg(), *root);
  ASSERT_TRUE(scope.ok());
  EXPECT_EQ(scope->head, "");
  EXPECT_EQ(scope->paths, (std::vector<std::string>{"tracked.txt", "untracked.txt"}));
  auto r = ChangedContext(Bg(), *root);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(Ranges(*r), (std::vector<Range>{{"tracked.txt", 1, 1, 3, "Changed lines"},
                                            {"untracked.txt", 1, 1, 2, "Changed lines"}}));
}

TEST_F(GitChangesTest, CommittedEntries) {
  // A committed symlink gives an entry that is not a regular file.
  tree_.Symlink("keep.txt", "link.txt");
  tree_.Commit();
  auto root = tree_.OpenRoot();
  auto scope = localGitChanges(Bg(), *root);
  ASSERT_TRUE(scope.ok());
  // 40 hexadecimal digits: a SHA-1 commit id.
  ASSERT_EQ(scope->head.size(), 40u);
  auto entries = scope->committedEntries(Bg(), root->Path(), {"keep.txt", "link.txt", "missing.txt"});
  ASSERT_TRUE(entries.ok());
  // missing.txt is not in the head commit, so it is absent from the map and only two entries come
  // back.
  EXPECT_EQ(entries->size(), 2u);
  EXPECT_EQ(entries->at("keep.txt").size(), 40u);
  // The link's entry exists but has an empty blob id.
  EXPECT_EQ(entries->at("link.txt"), "");
}

}  // namespace
}  // namespace tavix::project
