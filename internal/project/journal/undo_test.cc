/*
 * Tests undo end to end: each case applies edits through Apply, sometimes changes files behind the
 * journal, and then previews or undoes through PreviewUndo and Undo. The UndoTest fixture wraps
 * the common steps. ApplyOk puts text changes on top of an optional file-operation plan,
 * UndoLatest undoes only the batch its preview named, and UndoFile finds the latest-batch record
 * by its suffix. Cases cover stepping back through several batches, the eight-batch limit,
 * creation links across later changes and removals, moves, read-only modes, stale previews, and
 * damaged or inconsistent history files.
 */
#include "internal/project/journal/undo.h"

#include <gtest/gtest.h>

#include "internal/project/edits/fileops.h"
#include "internal/project/journal/transaction.h"
#include "internal/project/testing/edit_test_support.h"

namespace tavix::project {
namespace {

using testing::EditTest;
using testing::FileState;

class UndoTest : public EditTest {
 protected:
  // changes replace whatever changes operations held, so moves or removals and text changes land
  // in one batch.
  void ApplyOk(std::vector<Change> changes, const EditPlan& operations = EditPlan{}) {
    EditPlan plan = operations;
    plan.changes = std::move(changes);
    Status applied = Apply(root(), plan);
    ASSERT_TRUE(applied.ok()) << applied.error().Message();
  }
  EditPlan Operations(const std::vector<std::string>& moves,
                      const std::vector<std::string>& removals) {
    auto plan = PrepareFileOperations(root(), moves, removals);
    EXPECT_TRUE(plan.ok()) << plan.error().Message();
    // On failure an empty plan is returned, so the test carries on and the EXPECT above reports
    // the error.
    return plan.ok() ? *plan : EditPlan{};
  }
  UndoPreview Preview() {
    auto preview = PreviewUndo(root());
    EXPECT_TRUE(preview.ok()) << preview.error().Message();
    return preview.ok() ? *preview : UndoPreview{};
  }
  void UndoLatest() {
    UndoPreview preview = Preview();
    // Undoing with the preview's ID mirrors a caller: preview first, then undo that batch.
    Status undone = Undo(root(), preview.id);
    ASSERT_TRUE(undone.ok()) << undone.error().Message();
  }
  std::string UndoFile() const {
    for (const std::string& name : RecordFiles()) {
      // Returns an empty string when no latest-batch file exists, and callers assert on that.
      if (HasSuffix(name, ".json.undo")) return transactionFolder() + "/" + name;
    }
    return "";
  }
};

TEST_F(UndoTest, WalksBackThroughSavedBatches) {
  Write("a.txt", "0\n");
  // Three batches turn 0 into 1, 1 into 2 and 2 into 3, so the latest undo turns 3 back into 2.
  for (int i = 1; i <= 3; ++i) ApplyOk({TextChange("a.txt", std::to_string(i) + "\n")});
  UndoPreview third = Preview();
  EXPECT_EQ(third.count, 3u);
  ASSERT_EQ(third.changes.size(), 1u);
  EXPECT_EQ(third.changes[0].before, "3\n");
  EXPECT_EQ(third.changes[0].after, "2\n");
  // The diff runs from the current text to the restored one.
  EXPECT_EQ(third.changes[0].diff, "--- a.txt\n+++ a.txt\n@@ from line 1 @@\n-3\n+2\n");
  ASSERT_TRUE(Undo(root(), third.id).ok());
  EXPECT_EQ(Read("a.txt"), "2\n");
  UndoPreview second = Preview();
  EXPECT_EQ(second.count, 2u);
  EXPECT_NE(second.id, third.id);
  EXPECT_EQ(second.changes[0].after, "1\n");
  // After a successful undo no staging files and no pending record remain.
  EXPECT_TRUE(StageFiles().empty());
  EXPECT_FALSE(HasPending());
}

TEST_F(UndoTest, KeepsEightBatches) {
  Write("a.txt", "0\n");
  // Nine batches are applied but only eight are kept. Undoing all eight therefore ends at 1, not
  // 0, and the first batch can no longer be undone.
  for (int i = 1; i <= 9; ++i) ApplyOk({TextChange("a.txt", std::to_string(i) + "\n")});
  EXPECT_EQ(Preview().count, 8u);
  for (int i = 0; i < 8; ++i) UndoLatest();
  EXPECT_EQ(Read("a.txt"), "1\n");
  auto empty = PreviewUndo(root());
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().Message(), "there is no saved edit to undo in this project");
  // Only the current history file is kept.
  size_t past = 0;
  for (const std::string& name : RecordFiles()) past += name.find(".past-") != std::string::npos;
  EXPECT_EQ(past, 0u);
}

TEST_F(UndoTest, RemovesACreatedFileOnlyWhileItIsTheSameFile) {
  // Removing the file and writing it again gives the same text and the same 0600 mode, but it is
  // not the file the batch created, so undo refuses to remove it.
  ApplyOk({Creation("a.go", "package a\n")});
  Remove("a.go");
  Write("a.go", "package a\n", 0600);
  auto preview = PreviewUndo(root());
  ASSERT_FALSE(preview.ok());
  EXPECT_EQ(preview.error().Message(),
            "\"a.go\" changed since the approved edit. Tavix kept the current project files");
}

TEST_F(UndoTest, CreationLinkSurvivesALaterChange) {
  ApplyOk({Creation("a.go", "package a\n")});
  // The second batch changes the created file. Undoing it must restore the text and mode, and the
  // next undo must still remove the file the first batch created.
  ApplyOk({TextChange("a.go", "package a\n\nvar X = 1\n")});
  UndoLatest();
  EXPECT_EQ(State("a.go"), (FileState{"package a\n", 0600}));
  UndoLatest();
  EXPECT_FALSE(Exists("a.go"));
  EXPECT_TRUE(StageFiles().empty());
}

TEST_F(UndoTest, CreationLinkSurvivesALaterRemoval) {
  ApplyOk({Creation("a.go", "package a\n")});
  // The removal comes from a file-operation plan with no text changes.
  ApplyOk({}, Operations({}, {"a.go"}));
  EXPECT_FALSE(Exists("a.go"));
  // Undoing the removal brings the file back. The next undo removes it again, because the link to
  // its creation survived.
  UndoLatest();
  EXPECT_EQ(State("a.go"), (FileState{"package a\n", 0600}));
  UndoLatest();
  EXPECT_FALSE(Exists("a.go"));
}

TEST_F(UndoTest, UndoesAMove) {
  Mkdir("lib");
  Write("m.go", "package m\n", 0640);
  // A move appears in the inverse as two entries: first removing the destination, then recreating
  // the source.
  ApplyOk({}, Operations({"m.go:lib/m.go"}, {}));
  UndoPreview preview = Preview();
  ASSERT_EQ(preview.changes.size(), 2u);
  EXPECT_TRUE(preview.changes[0].remove);
  EXPECT_EQ(preview.changes[0].path, "lib/m.go");
  EXPECT_TRUE(preview.changes[1].create);
  ASSERT_TRUE(Undo(root(), preview.id).ok());
  // The 0640 mode comes back with the file.
  EXPECT_EQ(State("m.go"), (FileState{"package m\n", 0640}));
  EXPECT_FALSE(Exists("lib/m.go"));

  // A changed destination blocks the undo.
  ApplyOk({}, Operations({"m.go:lib/m.go"}, {}));
  // Only the text differs here; the mode stays 0640.
  Write("lib/m.go", "package m // edited\n", 0640);
  auto refused = PreviewUndo(root());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().Message(),
            "\"lib/m.go\" changed since the approved edit. Tavix kept the current project files");
}

// A read-only file (on Windows, its read-only attribute) stays read-only when edited, removed and
// brought back by undo.
TEST_F(UndoTest, ReadOnlyFilesStayReadOnly) {
  // Mode 0444 leaves the owner write bit unset, which is the bit OwnerWrite keeps when modes are
  // compared.
  Write("ro.txt", "kept\n", 0444);
  Write("gone.txt", "gone\n", 0444);
  ApplyOk({TextChange("ro.txt", "changed\n")}, Operations({}, {"gone.txt"}));
  EXPECT_EQ(State("ro.txt"), (FileState{"changed\n", 0444}));
  EXPECT_FALSE(Exists("gone.txt"));
  UndoLatest();
  EXPECT_EQ(State("ro.txt"), (FileState{"kept\n", 0444}));
  EXPECT_EQ(State("gone.txt"), (FileState{"gone\n", 0444}));
  EXPECT_TRUE(StageFiles().empty());
  EXPECT_FALSE(HasPending());
}

TEST_F(UndoTest, RefusesAnOutdatedPreview) {
  Write("a.txt", "0\n");
  ApplyOk({TextChange("a.txt", "1\n")});
  UndoPreview old = Preview();
  ApplyOk({TextChange("a.txt", "2\n")});
  // old.id names the first batch, but the second is now latest, so Undo refuses and leaves the
  // file and the count of two as they were.
  Status undone = Undo(root(), old.id);
  ASSERT_FALSE(undone.ok());
  EXPECT_EQ(undone.error().Message(),
            "a newer edit was saved. Review the latest edit before undoing it");
  EXPECT_EQ(Read("a.txt"), "2\n");
  EXPECT_EQ(Preview().count, 2u);
}

TEST_F(UndoTest, RefusesAFileChangedSinceTheBatch) {
  Write("a.txt", "0\n");
  ApplyOk({TextChange("a.txt", "1\n")});
  // The file changed after the batch, so the before text of the inverse no longer matches. The
  // message differs from the one for a recreated file.
  Write("a.txt", "edited\n");
  auto preview = PreviewUndo(root());
  ASSERT_FALSE(preview.ok());
  EXPECT_EQ(preview.error().Message(),
            "\"a.txt\" changed during review. Request a new edit for the current contents");
}

TEST_F(UndoTest, HistoryFilesOnDisk) {
  Write("a.txt", "0\n");
  ApplyOk({TextChange("a.txt", "1\n")});
  ApplyOk({TextChange("a.txt", "2\n")});
  // Without the full history the latest batch alone remains undoable.
  for (const std::string& name : RecordFiles()) {
    if (name.find(".past-") != std::string::npos)
      ASSERT_TRUE(platform::RemoveFile(transactionFolder() + "/" + name).ok());
  }
  // Only the latest-batch file remains, so the history is that batch alone.
  EXPECT_EQ(Preview().count, 1u);

  // A damaged latest-batch file blocks undo and new edits alike.
  std::string undo_file = UndoFile();
  ASSERT_FALSE(undo_file.empty());
  // Writes truncated JSON over the latest-batch file.
  ASSERT_TRUE(platform::WriteFileAtomic(undo_file, "{\"id\":", 0600).ok());
  const std::string message = "could not read edit records at " + undo_file;
  auto preview = PreviewUndo(root());
  ASSERT_FALSE(preview.ok());
  EXPECT_EQ(preview.error().Message(), message);
  EditPlan plan;
  plan.changes = {TextChange("a.txt", "3\n")};
  // Apply fails with the same message because a transaction reads the history before it runs, and
  // a.txt keeps its text.
  Status applied = Apply(root(), plan);
  ASSERT_FALSE(applied.ok());
  EXPECT_EQ(applied.error().Message(), message);
  EXPECT_EQ(Read("a.txt"), "2\n");
}

TEST_F(UndoTest, InconsistentHistoryIsRefused) {
  Write("a.txt", "0\n");
  ApplyOk({TextChange("a.txt", "1\n")});
  std::string undo_file = UndoFile();
  auto text = platform::ReadFileLimited(undo_file, 1 << 20);
  ASSERT_TRUE(text.ok());
  auto journal = ParseJson(*text);
  ASSERT_TRUE(journal.ok());

  Json as_undo = *journal;
  // Marking the latest batch as an undo of another batch trips the IsUndo check on the latest
  // file.
  as_undo["undoOf"] = "fedcba9876543210fedcba9876543210";
  ASSERT_TRUE(platform::WriteFileAtomic(undo_file, EncodeJson(as_undo), 0600).ok());
  auto undo_record = PreviewUndo(root());
  ASSERT_FALSE(undo_record.ok());
  EXPECT_EQ(undo_record.error().Message(), "the saved undo record is invalid");

  Json other = *journal;
  // Changing the after text makes the latest file differ from the last batch stored in the history
  // file.
  other["files"][0]["after"] = "9\n";
  ASSERT_TRUE(platform::WriteFileAtomic(undo_file, EncodeJson(other), 0600).ok());
  auto mismatch = PreviewUndo(root());
  ASSERT_FALSE(mismatch.ok());
  EXPECT_EQ(mismatch.error().Message(), "the saved undo history does not match its latest edit");
}

}  // namespace
}  // namespace tavix::project
