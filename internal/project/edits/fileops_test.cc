/*
 * Tests the preparation of typed moves and removals against a small project built in SetUp, and
 * the message returned for each refused input. Further tests cover checking operations against a
 * request, gathering and rechecking read-only references, the limit shared by editable and
 * read-only files, and the cleaning of test output. Each fixture test writes its files through
 * EditTest helpers and works against root().
 */
#include "internal/project/edits/fileops.h"

#include <gtest/gtest.h>

#include "internal/project/edits/references.h"
#include "internal/project/testing/edit_test_support.h"

namespace tavix::project {
namespace {

using testing::EditTest;

class FileOperationsTest : public EditTest {
 protected:
  void SetUp() override {
    EditTest::SetUp();
    Mkdir("src");
    Mkdir("lib");
    // The mode 0640 lets the move test check that the source's permission bits are carried.
    Write("src/a.go", "package a\n", 0640);
    Write("b.go", "package b\n");
    Write("c.go", "package c\n");
  }
};

TEST_F(FileOperationsTest, PreparesTypedMoves) {
  // Backslashes, a leading "./" and the spaces around the colon are all normalised away.
  auto plan = PrepareMoves(root(), {".\\src\\a.go : lib/a.go"});
  ASSERT_TRUE(plan.ok()) << plan.error().Message();
  EXPECT_EQ(plan->summary, "Move the selected files.");
  ASSERT_EQ(plan->moves.size(), 1u);
  const FileMove& move = plan->moves[0];
  EXPECT_EQ(move.source.path, "src/a.go");
  EXPECT_EQ(move.target, "lib/a.go");
  EXPECT_EQ(move.source.content, "package a\n");
  EXPECT_EQ(move.source.mode, testing::KeptMode(0640));
  EXPECT_FALSE(move.identity.empty());
  EXPECT_EQ(plan->FileOperationInstructions(),
            "\n\nThe user plans these local file moves after the approved text edits:\n"
            "- \"src/a.go\" to \"lib/a.go\"\n"
            "Update references in the selected files as appropriate. Use the current source path "
            "for text edits to a file being moved. The client performs the moves.");
}

TEST_F(FileOperationsTest, RefusesBadMoves) {
  const std::string distinct = "use distinct relative paths for each SOURCE:DESTINATION move";
  struct Case {
    std::vector<std::string> moves;
    std::string message;
  };
  // In order, the cases are: no colon, the same path, the same path in another case, a path
  // leaving the project, x.go reused by a second move, three moves, an existing destination, a
  // missing parent directory and an unreadable source. Messages are matched as prefixes because
  // read errors append their cause.
  const std::vector<Case> cases = {
      {{"b.go c.go"}, distinct},
      {{"b.go:b.go"}, distinct},
      {{"b.go:B.GO"}, distinct},
      {{"b.go:../x.go"}, distinct},
      {{"b.go:x.go", "x.go:y.go"}, distinct},
      {{"b.go:x.go", "c.go:y.go", "src/a.go:z.go"}, "an edit can move up to two files"},
      {{"b.go:c.go"}, "\"c.go\" already exists. Select it as an existing file to edit"},
      {{"b.go:nowhere/b.go"}, "\"nowhere/b.go\" needs an existing regular parent directory"},
      {{"missing.go:x.go"}, "could not read move source \"missing.go\": "},
  };
  for (const Case& c : cases) {
    auto plan = PrepareMoves(root(), c.moves);
    ASSERT_FALSE(plan.ok()) << c.moves[0];
    EXPECT_TRUE(HasPrefix(plan.error().Message(), c.message))
        << c.moves[0] << ": " << plan.error().Message();
  }
}

TEST_F(FileOperationsTest, MoveSourcesMustBeSmallPlainText) {
  Write("bin.dat", std::string("\x01\x02", 2));
  auto binary = PrepareMoves(root(), {"bin.dat:bin2.dat"});
  ASSERT_FALSE(binary.ok());
  EXPECT_EQ(binary.error().Message(), "\"bin.dat\" must contain supported UTF-8 text");

  // The huge file is refused by the retained read, not by the text check, so the message names the
  // read failure.
  Write("huge.txt", std::string(524289, 'h'));
  auto huge = PrepareMoves(root(), {"huge.txt:huge2.txt"});
  ASSERT_FALSE(huge.ok());
  EXPECT_EQ(huge.error().Message(),
            "could not read move source \"huge.txt\": could not read the retained file");

  // A link is refused as a move source because the retained read requires a regular file.
  Symlink("b.go", "link.go");
  auto linked = PrepareMoves(root(), {"link.go:l2.go"});
  ASSERT_FALSE(linked.ok());
  // Wine keeps the link as a host link, which cannot even be looked at: it is refused all the same.
  if (platform::testing::RunningUnderWine()) {
    EXPECT_TRUE(HasPrefix(linked.error().Message(), "could not read move source \"link.go\": "))
        << linked.error().Message();
  } else {
    EXPECT_EQ(linked.error().Message(),
              "could not read move source \"link.go\": undo requires a regular file");
  }
}

TEST_F(FileOperationsTest, PreparesRemovals) {
  auto plan = PrepareFileOperations(root(), {}, {"./c.go"});
  ASSERT_TRUE(plan.ok()) << plan.error().Message();
  EXPECT_EQ(plan->summary, "Remove the selected files.");
  ASSERT_EQ(plan->removals.size(), 1u);
  EXPECT_EQ(plan->removals[0].Path(), "c.go");
  EXPECT_TRUE(plan->removals[0].remove);
  EXPECT_EQ(plan->removals[0].before.content, "package c\n");
  EXPECT_FALSE(plan->removals[0].identity.empty());
  EXPECT_EQ(plan->FileOperationInstructions(),
            "\n\nThe client will remove these files after approval. Update references in the "
            "selected files if needed:\n- \"c.go\"\n");

  // One move and one removal become three workspace changes: the destination, the source and the
  // removal.
  auto both = PrepareFileOperations(root(), {"b.go:lib/b.go"}, {"c.go"});
  ASSERT_TRUE(both.ok()) << both.error().Message();
  EXPECT_EQ(both->summary, "Move and remove the selected files.");
  EXPECT_EQ(both->WorkspaceChanges().size(), 3u);
}

TEST_F(FileOperationsTest, RefusesBadRemovals) {
  // This asks for 2 * 2 + 1 = 5 paths, one over the limit.
  auto too_many = PrepareFileOperations(root(), {"b.go:x.go", "c.go:y.go"}, {"src/a.go"});
  ASSERT_FALSE(too_many.ok());
  EXPECT_EQ(too_many.error().Message(),
            "an edit can change up to four paths, including both ends of each move");

  // b.go is both a move source and a removal target, so the shared validation reports it as listed
  // twice.
  auto reused = PrepareFileOperations(root(), {"b.go:x.go"}, {"b.go"});
  ASSERT_FALSE(reused.ok());
  EXPECT_EQ(reused.error().Message(),
            "enter distinct project-relative move and removal paths: new file path listed more "
            "than once: \"b.go\"");

  auto missing = PrepareFileOperations(root(), {}, {"gone.go"});
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(HasPrefix(missing.error().Message(), "could not read removal target \"gone.go\": "));
}

TEST_F(FileOperationsTest, ChecksOperationsAgainstTheRequest) {
  auto plan = PrepareFileOperations(root(), {"b.go:lib/b.go"}, {"c.go"});
  ASSERT_TRUE(plan.ok());
  // Case is ignored, so "LIB/b.go" meets the destination "lib/b.go".
  auto new_at_destination = plan->ValidateOperationTargets({}, {"LIB/b.go"});
  ASSERT_FALSE(new_at_destination.ok());
  EXPECT_EQ(new_at_destination.error().Message(), "\"LIB/b.go\" is already a move destination");

  Snapshot selected = Snap("c.go");
  // Renamed so that the check must match "C.go" to the removal "c.go" regardless of case.
  selected.path = "C.go";
  auto selected_removal = plan->ValidateOperationTargets({selected}, {});
  ASSERT_FALSE(selected_removal.ok());
  EXPECT_EQ(selected_removal.error().Message(),
            "deselect \"C.go\" from model context before removing it");

  // b.go is only a move source, so keeping it selected is allowed.
  EXPECT_TRUE(plan->ValidateOperationTargets({Snap("b.go")}, {"new.go"}).ok());
}

class ReferencesTest : public EditTest {};

TEST_F(ReferencesTest, GathersAndChecksReadOnlyReferences) {
  std::string text;
  for (int i = 1; i <= 30; ++i) text += "line " + std::to_string(i) + "\n";
  Write("ref.txt", text);
  Write("edit.txt", "e\n");
  // The arguments are the editable snapshots, references as "path:start-end", new file paths, and
  // the plan whose operations must not touch those references.
  auto refs = GatherEditReferences(root(), {Snap("edit.txt")}, {"ref.txt:1-20"}, {}, EditPlan{});
  ASSERT_TRUE(refs.ok()) << refs.error().Message();
  ASSERT_EQ(refs->size(), 1u);
  EXPECT_EQ((*refs)[0].startLine, 1);
  EXPECT_EQ((*refs)[0].endLine, 20);
  EXPECT_TRUE(CheckReadOnlyReferences(root(), *refs).ok());

  // A line inserted above the end of the range changes the reference although lines 1–20 exist.
  Write("ref.txt", "line 1\nline 2\nline 3\nline 4\nnew\n" + text.substr(28));
  auto changed = CheckReadOnlyReferences(root(), *refs);
  ASSERT_FALSE(changed.ok());
  EXPECT_EQ(changed.error().Message(),
            "read-only reference \"ref.txt\" changed. Request a fresh proposal");

  // A removed reference also fails the check.
  Remove("ref.txt");
  EXPECT_FALSE(CheckReadOnlyReferences(root(), *refs).ok());
}

TEST_F(ReferencesTest, RefusesConflictingRoles) {
  Write("a.txt", "a\n");
  Write("b.txt", "b\n");
  // a.txt cannot be an editable file and a reference at once.
  auto roles = GatherEditReferences(root(), {Snap("a.txt")}, {"a.txt:1-1"}, {}, EditPlan{});
  ASSERT_FALSE(roles.ok());
  EXPECT_EQ(roles.error().Message(), "choose only one file role and selection for \"a.txt\"");

  auto operations = PrepareFileOperations(root(), {}, {"b.txt"});
  ASSERT_TRUE(operations.ok());
  auto removed = GatherEditReferences(root(), {Snap("a.txt")}, {"b.txt"}, {}, *operations);
  ASSERT_FALSE(removed.ok());
  EXPECT_EQ(removed.error().Message(),
            "\"b.txt\" is read-only in this edit and cannot be moved or removed");

  // References alone are refused; a new file path is enough to make the request valid.
  auto alone = GatherEditReferences(root(), {}, {"b.txt"}, {}, EditPlan{});
  ASSERT_FALSE(alone.ok());
  EXPECT_EQ(alone.error().Message(), "select an editable file or enter a new file path");
  EXPECT_TRUE(GatherEditReferences(root(), {}, {"b.txt"}, {"new.txt"}, EditPlan{}).ok());
}

TEST(ValidateEditReferencesTest, CountsBothRoles) {
  auto source = [](const std::string& path) {
    wire::Source s;
    s.path = path;
    s.content = "x\n";
    return s;
  };
  std::vector<wire::Source> editable, read_only;
  for (int i = 0; i < 4; ++i) editable.push_back(source("e" + std::to_string(i)));
  for (int i = 0; i < 4; ++i) read_only.push_back(source("r" + std::to_string(i)));
  // Four editable plus four read-only files reach the limit of eight; a ninth file is refused.
  EXPECT_TRUE(ValidateEditReferences(editable, read_only, {}).ok());
  read_only.push_back(source("r4"));
  auto nine = ValidateEditReferences(editable, read_only, {});
  ASSERT_FALSE(nine.ok());
  EXPECT_EQ(nine.error().Message(), "select up to eight editable and read-only files in total");
  EXPECT_TRUE(ValidateEditReferences(editable, {}, {}).ok());
}

TEST(TestFeedbackTest, CleansAndKeepsTheEnd) {
  // The expected text drops the colour escapes, carriage returns, the direction override and the
  // surrounding space, but keeps the inner tab.
  EXPECT_EQ(TestFeedback("  \x1b[31mFAIL\x1b[0m\r\n\tat x\u202e\n  "), "FAIL\n\tat x");
  std::string output(2990, 'a');
  output += "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9";  // 3,000 bytes ending in "é"s
  std::string tail = TestFeedback(output);
  EXPECT_LE(tail.size(), 2048u);
  EXPECT_TRUE(ValidUTF8(tail));
  EXPECT_TRUE(HasSuffix(tail, "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"));
  // 2 + 2047 = 2049 bytes. The last 2048 would begin inside "é", so the expected tail drops that
  // partial character and keeps the 2047 "b"s.
  std::string starts_inside = "\xc3\xa9" + std::string(2047, 'b');
  EXPECT_EQ(TestFeedback(starts_inside), std::string(2047, 'b'));
}

}  // namespace
}  // namespace tavix::project
