/*
 * Tests the two diff forms on small texts and on one long run of changed lines, and the diff of a
 * single change. Further tests cover how workspace changes fold text edits into moves, order their
 * entries and refuse conflicting plans. The helpers build changes and moves directly without
 * reading files, so each case controls the text, mode and identity being compared.
 */
#include "internal/project/edits/plan.h"

#include <gtest/gtest.h>

#include "internal/project/edits/diff.h"
#include "internal/project/edits/plan_internal.h"

namespace tavix::project {
namespace {

TEST(DiffTest, WritesBlocksWithoutContext) {
  struct Case {
    std::string name;
    std::string before;
    std::string after;
    std::string expected;
  };
  // Line endings are stripped before comparison, so the crlf case matches the lf one. Identical
  // texts give only the header, and "a" to "a\n" is a replaced line whose old side carries the
  // no-newline marker.
  const std::vector<Case> cases = {
      {"change", "a\nb\n", "a\nc\n", "--- f\n+++ f\n@@ from line 2 @@\n-b\n+c\n"},
      {"identical", "a\nb\n", "a\nb\n", "--- f\n+++ f\n"},
      {"final line feed added", "a", "a\n",
       "--- f\n+++ f\n@@ from line 1 @@\n-a\n\\ No newline at end of file\n+a\n"},
      {"insert", "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n", "1\n2\n3\nx\ny\n4\n5\n6\n7\n8\n9\n10\n",
       "--- f\n+++ f\n@@ from line 4 @@\n+x\n+y\n"},
      {"crlf", "a\r\nb\r\n", "a\r\nc\r\n", "--- f\n+++ f\n@@ from line 2 @@\n-b\n+c\n"},
      {"two blocks", "a\nb\nc\nd\ne\n", "A\nb\nc\nd\nE\n",
       "--- f\n+++ f\n@@ from line 1 @@\n-a\n+A\n@@ from line 5 @@\n-e\n+E\n"},
      {"delete", "a\nb\nc\n", "a\nc\n", "--- f\n+++ f\n@@ from line 2 @@\n-b\n"},
      {"from empty", "", "x\n", "--- f\n+++ f\n@@ from line 1 @@\n+x\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Diff("f", c.before, c.after), c.expected) << c.name;
}

// 2001 changed lines between an unchanged head and tail stay one block.
TEST(DiffTest, LargeMiddleIsOneBlock) {
  std::string before, after;
  for (int i = 0; i < 2001; ++i) {
    before += "old " + std::to_string(i) + "\n";
    after += "new " + std::to_string(i) + "\n";
  }
  std::string diff = Diff("f", "head\n" + before + "tail\n", "head\n" + after + "tail\n");
  EXPECT_EQ(diff.find("@@ from line 2 @@\n-old 0\n"), 12u);
  EXPECT_EQ(diff.find("@@ from", 13), std::string::npos);  // a single block
  EXPECT_NE(diff.find("+new 2000\n"), std::string::npos);
}

TEST(ContextDiffTest, SurroundsEachChangeWithUnchangedLines) {
  struct Case {
    std::string name;
    std::string before;
    std::string after;
    bool create = false;
    bool remove = false;
    std::string expected;
  };
  const std::string ten = "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n";
  const std::vector<Case> cases = {
      {"change in the middle", ten, "1\n2\n3\n4\nfive\n6\n7\n8\n9\n10\n", false, false,
       "--- f\n+++ f\n@@ -2,7 +2,7 @@\n 2\n 3\n 4\n-5\n+five\n 6\n 7\n 8\n"},
      {"changes far apart are two hunks", ten, "one\n2\n3\n4\n5\n6\n7\n8\n9\nten\n", false,
       false,
       "--- f\n+++ f\n@@ -1,4 +1,4 @@\n-1\n+one\n 2\n 3\n 4\n@@ -7,4 +7,4 @@\n 7\n 8\n 9\n"
       "-10\n+ten\n"},
      {"insert at the start", "a\nb\n", "x\na\nb\n", false, false,
       "--- f\n+++ f\n@@ -1,2 +1,3 @@\n+x\n a\n b\n"},
      {"identical", "a\n", "a\n", false, false, "--- f\n+++ f\n"},
      {"creation", "", "x\ny\n", true, false, "--- /dev/null\n+++ f\n@@ -0,0 +1,2 @@\n+x\n+y\n"},
      {"removal of a text without a final line feed", "a\nb", "", false, true,
       "--- f\n+++ /dev/null\n@@ -1,2 +0,0 @@\n-a\n-b\n\\ No newline at end of file\n"},
      {"crlf", "a\r\nb\r\nc\r\n", "a\r\nB\r\nc\r\n", false, false,
       "--- f\n+++ f\n@@ -1,3 +1,3 @@\n a\n-b\n+B\n c\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ContextDiff("f", c.before, c.after, c.create, c.remove), c.expected) << c.name;
  }
}

TEST(ContextDiffTest, LargeMiddleIsOneHunk) {
  std::string before, after;
  for (int i = 0; i < 2001; ++i) {
    before += "old " + std::to_string(i) + "\n";
    after += "new " + std::to_string(i) + "\n";
  }
  std::string diff = ContextDiff("f", "head\n" + before + "tail\n", "head\n" + after + "tail\n",
                                 false, false);
  EXPECT_EQ(diff.find("@@ -1,2003 +1,2003 @@\n head\n-old 0\n"), 12u);
  EXPECT_EQ(diff.find("\n@@", 13), std::string::npos);  // a single hunk
  EXPECT_NE(diff.find("+new 2000\n tail\n"), std::string::npos);
}

// Builds a creation as a proposal holds it: a path and a mode, with no content.
Change Creation(const std::string& path, const std::string& text) {
  Change change;
  change.before.path = path;
  change.before.mode = 0600;
  change.after = text;
  change.create = true;
  return change;
}

Change Edit(const std::string& path, const std::string& before, const std::string& after,
            uint32_t mode = 0644) {
  Change change;
  change.before.path = path;
  change.before.content = before;
  change.before.mode = mode;
  change.after = after;
  return change;
}

// The identity is a fixed text that workspaceChanges must copy to the source's removal.
FileMove Move(const std::string& from, const std::string& to, const std::string& text,
              uint32_t mode = 0644) {
  FileMove move;
  move.source.path = from;
  move.source.content = text;
  move.source.mode = mode;
  move.target = to;
  move.identity = "1:0:2:3";
  return move;
}

TEST(ChangeDiffTest, NamesTheMissingSide) {
  // Change::Diff uses the block form, not the context form, with "/dev/null" on the missing side.
  EXPECT_EQ(Creation("n.txt", "x\n").Diff(), "--- /dev/null\n+++ n.txt\n@@ from line 1 @@\n+x\n");
  Change removal = Edit("r.txt", "a\nb\n", "");
  removal.remove = true;
  EXPECT_EQ(removal.Diff(), "--- r.txt\n+++ /dev/null\n@@ from line 1 @@\n-a\n-b\n");
}

// A proposed edit of a.go with a selection is folded into the move: the destination gets the
// edited text and the selection's range, and the source becomes a removal.
TEST(WorkspaceChangesTest, FoldsAnEditIntoItsMove) {
  EditPlan plan;
  plan.changes = {Edit("a.go", "old\n", "new\n")};
  plan.changes[0].selection = "a.go:10-14";
  plan.moves = {Move("a.go", "lib/a.go", "old\n")};
  auto changes = detail::workspaceChanges(plan);
  ASSERT_TRUE(changes.ok()) << changes.error().Message();
  ASSERT_EQ(changes->size(), 2u);
  const Change& created = (*changes)[0];
  EXPECT_EQ(created.Path(), "lib/a.go");
  EXPECT_TRUE(created.create);
  EXPECT_EQ(created.after, "new\n");
  // 0644 is Move's default mode, copied from the source.
  EXPECT_EQ(created.before.mode, 0644u);
  EXPECT_EQ(created.partner, "a.go");
  const Change& removed = (*changes)[1];
  EXPECT_EQ(removed.Path(), "a.go");
  EXPECT_TRUE(removed.remove);
  EXPECT_EQ(removed.partner, "lib/a.go");
  EXPECT_EQ(removed.identity, "1:0:2:3");
  EXPECT_EQ(removed.selection, "lib/a.go:10-14");
  // Paths follow the WorkspaceChanges order, destination before source.
  EXPECT_EQ(plan.AppliedSummary(), "Applied the approved changes to lib/a.go, a.go.");
}

TEST(WorkspaceChangesTest, OrdersChangesMovesAndRemovals) {
  EditPlan plan;
  plan.changes = {Edit("x.go", "1", "2")};
  plan.moves = {Move("m.go", "n.go", "m")};
  Change removal = Edit("r.go", "r", "");
  removal.remove = true;
  plan.removals = {removal};
  std::vector<std::string> paths;
  for (const Change& change : plan.WorkspaceChanges()) paths.push_back(change.Path());
  // Text changes come first, then each move's destination and source, then the removals.
  EXPECT_EQ(paths, (std::vector<std::string>{"x.go", "n.go", "m.go", "r.go"}));
}

TEST(WorkspaceChangesTest, RefusesConflicts) {
  Change removal = Edit("a.go", "a", "");
  removal.remove = true;
  struct Case {
    std::string name;
    EditPlan plan;
    std::string message;
  };
  std::vector<Case> cases;
  {
    // "B.GO" matches the edited "b.go" regardless of case, so the move may not land on it.
    EditPlan plan;
    plan.changes = {Edit("b.go", "1", "2")};
    plan.moves = {Move("a.go", "B.GO", "a")};
    cases.push_back({"destination", plan, "\"B.GO\" is reserved as the destination of a move"});
  }
  {
    EditPlan plan;
    // The change's before text "changed" differs from the "a" read for the move.
    plan.changes = {Edit("a.go", "changed", "2")};
    plan.moves = {Move("a.go", "b.go", "a")};
    cases.push_back({"text differs", plan, "\"a.go\" changed while preparing its move"});
  }
  {
    EditPlan plan;
    // The change's mode 0755 differs from the move's default 0644.
    plan.changes = {Edit("a.go", "a", "2", 0755)};
    plan.moves = {Move("a.go", "b.go", "a")};
    cases.push_back({"mode differs", plan, "\"a.go\" changed while preparing its move"});
  }
  {
    EditPlan plan;
    // A creation at the move's source path is refused as a changed source.
    plan.changes = {Creation("a.go", "x")};
    plan.moves = {Move("a.go", "b.go", "")};
    cases.push_back({"created source", plan, "\"a.go\" changed while preparing its move"});
  }
  {
    EditPlan plan;
    plan.changes = {Edit("A.go", "1", "2")};
    // "A.go" and the removal of "a.go" are one path, ignoring case.
    plan.removals = {removal};
    cases.push_back({"removal", plan, "\"A.go\" is already marked for removal"});
  }
  {
    EditPlan plan;
    // Three edits plus both ends of one move make five entries.
    plan.changes = {Edit("1.go", "1", "2"), Edit("2.go", "1", "2"), Edit("3.go", "1", "2")};
    plan.moves = {Move("m.go", "n.go", "m")};
    cases.push_back({"five", plan,
                     "an edit can change up to four paths, including both ends of each move"});
  }
  for (const Case& c : cases) {
    auto changes = detail::workspaceChanges(c.plan);
    ASSERT_FALSE(changes.ok()) << c.name;
    EXPECT_EQ(changes.error().Message(), c.message) << c.name;
    // WorkspaceChanges turns each refusal into an empty list.
    EXPECT_TRUE(c.plan.WorkspaceChanges().empty()) << c.name;
  }
}

TEST(EditPlanTest, CombinesOperationsAndCopiesReferences) {
  EditPlan model;
  model.changes = {Edit("x.go", "1", "2")};
  EditPlan operations;
  operations.summary = "Move the selected files.";
  operations.moves = {Move("m.go", "n.go", "m")};
  // The model plan has no summary, so the operations' summary is taken; one edit plus one move
  // gives three changes.
  auto [combined, error] = model.CombineFileOperations(operations);
  EXPECT_FALSE(error.has_value());
  EXPECT_EQ(combined.summary, "Move the selected files.");
  EXPECT_EQ(combined.WorkspaceChanges().size(), 3u);

  // A move onto x.go, which the model edits, is refused, and the error comes back beside the plan.
  operations.moves = {Move("m.go", "x.go", "m")};
  auto [refused, conflict] = model.CombineFileOperations(operations);
  ASSERT_TRUE(conflict.has_value());
  EXPECT_EQ(conflict->Message(), "\"x.go\" is reserved as the destination of a move");

  wire::Source reference;
  reference.path = "r.go";
  reference.content = "r";
  // The copy carries the reference while the model plan stays unchanged.
  EditPlan with = model.WithReadOnlyReferences({reference});
  EXPECT_TRUE(model.readOnlyReferences.empty());
  ASSERT_EQ(with.readOnlyReferences.size(), 1u);
  EXPECT_EQ(with.readOnlyReferences[0].path, "r.go");
}

}  // namespace
}  // namespace tavix::project
