/*
 * Exercises Apply and Recover on a small fixture project, checking the exact message of every
 * refusal, the file tree after it, and that no stage file or record is left behind. Plans are
 * built from text changes, creations and moves or removals prepared by PrepareFileOperations, and
 * applied as one transaction. Tests under TAVIX_FAULT_POINTS install a hook that runs at named
 * points inside the transaction, so files can be changed between its steps. Recovery is tested by
 * saving a record directly under lockEdits and then calling Recover.
 */
#include "internal/project/journal/transaction.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <utility>

#include "internal/project/edits/fileops.h"
#include "internal/project/edits/plan.h"
#include "internal/project/journal/edit_records.h"
#include "internal/project/journal/fault_points.h"
#include "internal/project/journal/undo.h"
#include "internal/project/testing/edit_test_support.h"

namespace tavix::project {
namespace {

using testing::EditTest;
using testing::FileState;
using testing::Tree;

class TransactionTest : public EditTest {
 protected:
  // Each fixture file gets a different mode (0644, 0755, 0640, 0600), so a test can tell that a
  // change, move or restore kept the mode of the file it touched.
  void SetUp() override {
    EditTest::SetUp();
    Mkdir("src");
    Mkdir("lib");
    Write("a.txt", "alpha\n", 0644);
    Write("src/b.sh", "#!/bin/sh\necho b\n", 0755);
    Write("m.txt", "moving\n", 0640);
    Write("r.txt", "removing\n", 0600);
  }
  // Writes Proj/f.txt, opens the folder as "Proj" and as "proj", and removes the file through
  // "Proj" in one applied transaction. Both roots are null when a step failed (the test has failed).
  std::pair<std::unique_ptr<platform::Root>, std::unique_ptr<platform::Root>> RemoveThroughTheUpperSpelling() {
    Write("Proj/f.txt", "upper\n");
    auto upper = platform::Root::Open(projectPath() + "/Proj");
    auto lower = platform::Root::Open(projectPath() + "/proj");
    EXPECT_TRUE(upper.ok() && lower.ok());
    // Returns early with empty pointers, so the caller's ASSERT on both pointers stops the test
    // instead of dereferencing a failed root.
    if (!upper.ok() || !lower.ok()) return {};
    auto removal = PrepareFileOperations(**upper, {}, {"f.txt"});
    EXPECT_TRUE(removal.ok()) << removal.error().Message();
    if (!removal.ok()) return {};
    Status applied = Apply(**upper, *removal);
    EXPECT_TRUE(applied.ok()) << applied.error().Message();
    if (!applied.ok()) return {};
    return {std::move(*upper), std::move(*lower)};
  }
  // Clears the hook, because a hook captures locals of its test by reference and must not fire
  // after that test has ended.
  void TearDown() override {
#if TAVIX_FAULT_POINTS
    setFaultHook(nullptr);
#endif
  }

  Status ApplyChanges(std::vector<Change> changes, const EditPlan& operations = EditPlan{}) {
    // Starts from the prepared moves and removals and adds the text changes, so both kinds travel
    // in one plan and are applied as one transaction.
    EditPlan plan = operations;
    plan.changes = std::move(changes);
    return Apply(root(), plan);
  }
  EditPlan Operations(const std::vector<std::string>& moves,
                      const std::vector<std::string>& removals) {
    // Moves are written as "from:to", as in "m.txt:lib/m.txt". On failure the expectation is
    // recorded and an empty plan returned, so the test goes on and its later checks fail too.
    auto plan = PrepareFileOperations(root(), moves, removals);
    EXPECT_TRUE(plan.ok()) << plan.error().Message();
    return plan.ok() ? *plan : EditPlan{};
  }
  // Nothing of a transaction is left: no stage files in the project, no record or temporary file.
  void ExpectSettled() {
    // The streamed part is evaluated only when the expectation fails, so front() is called only on
    // a non-empty list.
    EXPECT_TRUE(StageFiles().empty()) << StageFiles().front();
    EXPECT_FALSE(HasPending());
  }
  // A refusal means the exact message, a file tree equal to the snapshot taken before Apply, and
  // nothing of the transaction left behind.
  void ExpectRefused(const Status& status, const std::string& message, const Tree& before) {
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().Message(), message);
    EXPECT_EQ(Files(), before);
    ExpectSettled();
  }
};

TEST_F(TransactionTest, AppliesEveryKindOfChange) {
  // One transaction holds a text change, a creation and a move.
  auto ops = Operations({"m.txt:lib/m.txt"}, {});
  Status applied = ApplyChanges({TextChange("a.txt", "ALPHA\n"), Creation("new.txt", "fresh\n")},
                                ops);
  ASSERT_TRUE(applied.ok()) << applied.error().Message();
  EXPECT_EQ(State("a.txt"), (FileState{"ALPHA\n", 0644}));
  // The created file gets mode 0600, while the moved file keeps its own 0640.
  EXPECT_EQ(State("new.txt"), (FileState{"fresh\n", 0600}));
  EXPECT_EQ(State("lib/m.txt"), (FileState{"moving\n", 0640}));
  EXPECT_FALSE(Exists("m.txt"));
  ExpectSettled();

  auto preview = PreviewUndo(root());
  ASSERT_TRUE(preview.ok()) << preview.error().Message();
  // All four changes form one undo batch; the preview lists the created file as a removal and the
  // move source as a creation paired with its destination.
  EXPECT_EQ(preview->count, 1u);
  ASSERT_EQ(preview->changes.size(), 4u);
  EXPECT_TRUE(preview->changes[1].remove);  // the created file goes again
  EXPECT_TRUE(HasPrefix(preview->changes[1].diff, "--- new.txt\n+++ /dev/null\n"));
  EXPECT_TRUE(preview->changes[3].create);  // the move source comes back
  EXPECT_EQ(preview->changes[3].movePartner, "lib/m.txt");
  EXPECT_TRUE(HasPrefix(preview->changes[3].diff, "--- /dev/null\n+++ m.txt\n"));
}

TEST_F(TransactionTest, RemovesAndKeepsModes) {
  // Editing the script must keep its executable mode 0755.
  Change script = TextChange("src/b.sh", "#!/bin/sh\necho B\n");
  Status applied = ApplyChanges({script}, Operations({}, {"r.txt"}));
  ASSERT_TRUE(applied.ok()) << applied.error().Message();
  EXPECT_EQ(State("src/b.sh"), (FileState{"#!/bin/sh\necho B\n", 0755}));
  EXPECT_FALSE(Exists("r.txt"));
  ExpectSettled();
}

TEST_F(TransactionTest, RefusesFilesChangedSinceTheReview) {
  Change edit = TextChange("a.txt", "ALPHA\n");
  Change other = TextChange("src/b.sh", "x\n");
  Write("a.txt", "saved by an editor\n");
  Tree before = Files();
  // The stale entry comes second, yet src/b.sh is also unchanged afterwards: the refusal comes
  // before any file is written.
  ExpectRefused(ApplyChanges({other, edit}),
                "\"a.txt\" changed during review. Request a new edit for the current contents",
                before);

  // The text still matches here; only the mode differs, and that alone refuses the change.
  Change mode = TextChange("a.txt", "ALPHA\n");
#ifdef _WIN32
  Chmod("a.txt", 0444);  // Windows keeps the owner-write bit alone
#else
  Chmod("a.txt", 0600);
#endif
  ExpectRefused(ApplyChanges({mode}),
                "\"a.txt\" changed during review. Request a new edit for the current contents",
                Files());
}

TEST_F(TransactionTest, RefusesANewFileWhosePathAppeared) {
  Change created = Creation("new.txt", "mine\n");
  Write("new.txt", "theirs\n");
  ExpectRefused(ApplyChanges({created}),
                "\"new.txt\" already exists. Select it as an existing file to edit", Files());
}

// The replacement has the same text and mode, so the removal is refused on more than those two.
TEST_F(TransactionTest, RefusesARemovalWhoseFileWasReplacedBySameText) {
  EditPlan ops = Operations({}, {"r.txt"});
  Write("r.txt", "removing\n", 0600);  // same text and mode, another file
  ExpectRefused(ApplyChanges({}, ops),
                "\"r.txt\" changed since the approved edit. Tavix kept the current project files",
                Files());
}

// The parent folder is swapped for a link after the change was made; the message differs between
// the Windows root and the others.
TEST_F(TransactionTest, RefusesAParentFolderSwappedForALink) {
  Write("src/c.txt", "c\n");
  Change edit = TextChange("src/c.txt", "C\n");
  Rename("src", "real");
  Symlink("real", "src");
  Tree before = Files();
#ifdef _WIN32
  // The Windows root meets the link on the way to the file and refuses the name at once.
  Status applied = ApplyChanges({edit});
  ASSERT_FALSE(applied.ok());
  EXPECT_TRUE(HasPrefix(applied.error().Message(), "lstat src/c.txt: ")) << applied.error().Message();
  EXPECT_EQ(Files(), before);
  ExpectSettled();
#else
  ExpectRefused(ApplyChanges({edit}),
                "path must be a regular file under the working directory: \"src/c.txt\"", before);
#endif
  // The file behind the link keeps its text in either case.
  EXPECT_EQ(Read("real/c.txt"), "c\n");
}

TEST_F(TransactionTest, RefusesAMoveWhoseDestinationAppeared) {
  // A move whose destination now exists is refused with the same message as a creation whose path
  // appeared.
  EditPlan ops = Operations({"m.txt:lib/m.txt"}, {});
  Write("lib/m.txt", "someone else\n");
  ExpectRefused(ApplyChanges({}, ops),
                "\"lib/m.txt\" already exists. Select it as an existing file to edit", Files());
}

// The reference is only read by the plan; changing it refuses the whole plan although a.txt is
// unchanged.
TEST_F(TransactionTest, RefusesAChangedReadOnlyReference) {
  Write("ref.txt", "r\n");
  EditPlan plan;
  plan.changes = {TextChange("a.txt", "ALPHA\n")};
  wire::Source reference = Snap("ref.txt");
  plan = plan.WithReadOnlyReferences({reference});
  Write("ref.txt", "r2\n");
  Tree before = Files();
  ExpectRefused(Apply(root(), plan),
                "read-only reference \"ref.txt\" changed. Request a fresh proposal", before);
}

TEST_F(TransactionTest, SecondWriterGetsTheLockMessage) {
  // The lock is held until the returned handle is reset, so Apply and Recover both see a second
  // writer.
  auto held = lockEdits(root());
  ASSERT_TRUE(held.ok()) << held.error().Message();
  Tree before = Files();
  ExpectRefused(ApplyChanges({TextChange("a.txt", "ALPHA\n")}),
                "another Tavix edit is writing to this project", before);
  auto recover = Recover(root());
  ASSERT_FALSE(recover.ok());
  EXPECT_EQ(recover.error().Message(), "another Tavix edit is writing to this project");
  // After the reset the same change applies.
  held->reset();
  EXPECT_TRUE(ApplyChanges({TextChange("a.txt", "ALPHA\n")}).ok());
}

// The same folder opened through a link finds the held lock, so the lock follows the folder and
// not the path used to open it.
TEST_F(TransactionTest, TheFolderReachedThroughALinkSharesTheLock) {
  if (platform::testing::RunningUnderWine()) GTEST_SKIP() << "Wine opens no folder through a link";
  auto held = lockEdits(root());
  ASSERT_TRUE(held.ok()) << held.error().Message();
  Symlink(projectPath(), "self");
  auto linked = platform::Root::Open(projectPath() + "/self");
  ASSERT_TRUE(linked.ok());
  auto through_link = lockEdits(**linked);
  ASSERT_FALSE(through_link.ok());
  EXPECT_EQ(through_link.error().Message(), "another Tavix edit is writing to this project");
}

// On a case-sensitive file system two folders whose names differ only in case are two projects:
// each has its own lock and its own undo history.
TEST_F(TransactionTest, FoldersDifferingInCaseKeepTheirOwnRecords) {
  Mkdir("Proj");
  // Proj is made first; if proj then exists, the file system ignores case and this test does not
  // apply.
  if (Exists("proj")) GTEST_SKIP() << "this file system ignores case: Proj and proj are one folder";
  Mkdir("proj");
  auto [upper, lower] = RemoveThroughTheUpperSpelling();
  ASSERT_TRUE(upper && lower);

  // The removal was applied through Proj, so proj has no undo history.
  auto other = PreviewUndo(*lower);
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error().Message(), "there is no saved edit to undo in this project");
  EXPECT_FALSE(Exists("proj/f.txt"));
  {
    auto held = lockEdits(*upper);
    ASSERT_TRUE(held.ok()) << held.error().Message();
    // Both locks are held at once, because the two spellings are two folders here.
    EXPECT_TRUE(lockEdits(*lower).ok());
  }
  auto own = PreviewUndo(*upper);
  ASSERT_TRUE(own.ok()) << own.error().Message();
  // Undo through the upper spelling brings the removed file back with its text.
  ASSERT_TRUE(Undo(*upper, own->id).ok());
  EXPECT_EQ(Read("Proj/f.txt"), "upper\n");
  EXPECT_FALSE(Exists("proj/f.txt"));
}

// Where the file system ignores case, one folder spelled in two ways is one project: one lock and
// one undo history.
TEST_F(TransactionTest, AFolderSpelledInAnotherCaseSharesItsRecords) {
  Mkdir("Proj");
  if (!Exists("proj")) GTEST_SKIP() << "this file system tells Proj from proj";
  auto [upper, lower] = RemoveThroughTheUpperSpelling();
  ASSERT_TRUE(upper && lower);
  {
    auto held = lockEdits(*upper);
    ASSERT_TRUE(held.ok()) << held.error().Message();
    // The second spelling reaches the same folder, so its lock is refused while the first is held.
    auto other = lockEdits(*lower);
    ASSERT_FALSE(other.ok());
    EXPECT_EQ(other.error().Message(), "another Tavix edit is writing to this project");
  }
  auto preview = PreviewUndo(*lower);
  ASSERT_TRUE(preview.ok()) << preview.error().Message();
  EXPECT_EQ(preview->count, 1u);
  // The batch applied through Proj is undone through proj.
  ASSERT_TRUE(Undo(*lower, preview->id).ok());
  EXPECT_EQ(Read("Proj/f.txt"), "upper\n");
}

TEST_F(TransactionTest, ARecordBlocksEditsUntilRecovered) {
  // With no record, recovery succeeds and only reports that there is nothing to do.
  auto none = Recover(root());
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(*none, "No interrupted Tavix edit for this project.");

  // A record left by a transaction that stopped before touching any file.
  EditJournal journal;
  journal.id = *newJournalID();
  // a.txt still holds its before text, so recovery finds nothing written and rolls the record
  // back.
  journal.files = {{.path = "a.txt", .before = "alpha\n", .after = "ALPHA\n", .mode = 0644}};
  {
    // The braces release the lock before Apply, so the refusal that follows comes from the record
    // and not from the lock.
    auto records = lockEdits(root());
    ASSERT_TRUE(records.ok());
    ASSERT_TRUE((*records)->saveRecord((*records)->RecordName(), ToJson(journal)).ok());
  }
  Status blocked = ApplyChanges({TextChange("src/b.sh", "x\n")});
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error().Message(),
            "an interrupted Tavix edit needs recovery before applying another change");
  // Undo preview is blocked by the record as well, with the same message.
  auto undo = PreviewUndo(root());
  ASSERT_FALSE(undo.ok());
  EXPECT_EQ(undo.error().Message(),
            "an interrupted Tavix edit needs recovery before applying another change");

  auto recovered = Recover(root());
  ASSERT_TRUE(recovered.ok()) << recovered.error().Message();
  EXPECT_EQ(*recovered,
            "Interrupted edit rolled back. The project files match their state before the edit.");
  EXPECT_EQ(Read("a.txt"), "alpha\n");
  ExpectSettled();
  EXPECT_TRUE(ApplyChanges({TextChange("src/b.sh", "x\n")}).ok());
}

TEST_F(TransactionTest, RecoveryRefusesFilesChangedByHand) {
  EditJournal journal;
  journal.id = *newJournalID();
  // The record is written directly; a.txt is then given text matching neither its before nor its
  // after.
  journal.files = {{.path = "a.txt", .before = "alpha\n", .after = "ALPHA\n", .mode = 0644}};
  std::string record_path;
  {
    auto records = lockEdits(root());
    ASSERT_TRUE(records.ok());
    record_path = (*records)->RecordPath();
    ASSERT_TRUE((*records)->saveRecord((*records)->RecordName(), ToJson(journal)).ok());
  }
  Write("a.txt", "edited by hand\n");
  auto refused = Recover(root());
  ASSERT_FALSE(refused.ok());
  // The refusal names the record path, and the record stays, as HasPending shows.
  EXPECT_EQ(refused.error().Message(),
            "\"a.txt\" has other changes. Tavix kept the files and recovery data at " +
                record_path);
  EXPECT_EQ(Read("a.txt"), "edited by hand\n");
  EXPECT_TRUE(HasPending());

  // Once the file holds the after text, recovery counts the entry as written and finishes.
  Write("a.txt", "ALPHA\n");  // the user puts the approved text in place
  auto finished = Recover(root());
  ASSERT_TRUE(finished.ok()) << finished.error().Message();
  EXPECT_EQ(*finished, "All approved changes were already written. Recovery record cleared.");
  auto preview = PreviewUndo(root());
  ASSERT_TRUE(preview.ok());
  // The finished batch enters the undo history under the record's id.
  EXPECT_EQ(preview->id, journal.id);
}

TEST_F(TransactionTest, UnreadableRecordIsReported) {
  std::string record_path;
  {
    auto records = lockEdits(root());
    ASSERT_TRUE(records.ok());
    record_path = (*records)->RecordPath();
    // A record with only an id is rejected with the extra reason "invalid edit transaction".
    ASSERT_TRUE((*records)->saveRecord((*records)->RecordName(), Json{{"id", "x"}}).ok());
  }
  auto recovered = Recover(root());
  ASSERT_FALSE(recovered.ok());
  EXPECT_EQ(recovered.error().Message(),
            "could not read edit records at " + record_path + ": invalid edit transaction");
  {
    auto records = lockEdits(root());
    ASSERT_TRUE(records.ok());
    // A record with an unknown key gives the message without that reason.
    ASSERT_TRUE((*records)->saveRecord((*records)->RecordName(), Json{{"unknown", 1}}).ok());
  }
  recovered = Recover(root());
  ASSERT_FALSE(recovered.ok());
  EXPECT_EQ(recovered.error().Message(), "could not read edit records at " + record_path);
}

#if TAVIX_FAULT_POINTS
TEST_F(TransactionTest, RollsBackWhenALaterFileChangedMidway) {
  Change first = TextChange("a.txt", "ALPHA\n");
  Change second = TextChange("src/b.sh", "#!/bin/sh\necho B\n");
  Change created = Creation("new.txt", "fresh\n");
  Tree before = Files();
  // The hook edits src/b.sh while the transaction runs, at the point named "entry-written-1"; the
  // plan lists src/b.sh last, so its re-check before the rename fails.
  setFaultHook([&](std::string_view point) {
    if (point == "entry-written-1") Write("src/b.sh", "#!/bin/sh\necho edited\n", 0755);
  });
  Status applied = ApplyChanges({first, created, second});
  setFaultHook(nullptr);
  ASSERT_FALSE(applied.ok());
  EXPECT_EQ(applied.error().Message(),
            "\"src/b.sh\" changed during review. Request a new edit for the current contents");
  // Roll-back restores a.txt and removes new.txt, while src/b.sh keeps the hand edit made during
  // the run.
  Tree expected = before;
  expected["src/b.sh"] = {"#!/bin/sh\necho edited\n", 0755};
  EXPECT_EQ(Files(), expected);
  ExpectSettled();
  // A rolled-back transaction adds nothing to the undo history.
  EXPECT_FALSE(PreviewUndo(root()).ok());
}

// Between the last check and the rename, the folder is moved into a protected folder and a link
// takes its place: nothing may be written through that link.
TEST_F(TransactionTest, NeverWritesThroughAFolderSwappedForALink) {
  // The folder is moved inside .git, the protected folder.
  Mkdir(".git");
  Write("src/c.txt", "c\n");
  struct Case {
    const char* name;
    Change change;
  } cases[] = {{"replacement", TextChange("src/c.txt", "C\n")},
               {"creation", Creation("src/new.txt", "fresh\n")}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tree at_swap;
    // At the point named "entry-checked-0" src is moved away and replaced by a link, and the tree
    // is recorded at that moment.
    setFaultHook([&](std::string_view point) {
      if (point != "entry-checked-0") return;
      Rename("src", ".git/inner");
      Symlink(".git/inner", "src");
      at_swap = Files();
    });
    Status applied = ApplyChanges({c.change});
    setFaultHook(nullptr);
    EXPECT_FALSE(applied.ok());
    // A non-empty snapshot shows the hook ran; the tree must then be unchanged since the swap, so
    // nothing reached the moved folder.
    ASSERT_FALSE(at_swap.empty());
    EXPECT_EQ(Files(), at_swap);
    EXPECT_EQ(Read(".git/inner/c.txt"), "c\n");
    EXPECT_FALSE(Exists(".git/inner/new.txt"));
    // Put the folder back and let recovery settle what the transaction left.
    if (platform::testing::RunningUnderWine()) {
      // Wine opens no link it made, not even to remove it; its path removal still takes it.
      std::error_code ec;
      std::filesystem::remove(projectPath() + "/src", ec);
      ASSERT_FALSE(ec) << ec.message();
    } else {
      Remove("src");
    }
    Rename(".git/inner", "src");
    // With the folder back in place, recovery must succeed and leave nothing behind.
    auto recovered = Recover(root());
    ASSERT_TRUE(recovered.ok()) << recovered.error().Message();
    ExpectSettled();
  }
}

// A transaction stopped after writing every file, before flushing their folders: recovery finds
// nothing left to write, yet must flush each entry's folder before it deletes the record.
TEST_F(TransactionTest, RecoveryFlushesFoldersOfEntriesAlreadyWritten) {
  EditJournal journal;
  journal.id = *newJournalID();
  // Both files already hold their after text on disk, so recovery has nothing to write.
  journal.files = {{.path = "a.txt", .before = "alpha\n", .after = "ALPHA\n", .mode = 0644},
                   {.path = "src/b.sh", .before = "#!/bin/sh\necho b\n", .after = "B\n",
                    .mode = testing::KeptMode(0755)}};
  {
    auto records = lockEdits(root());
    ASSERT_TRUE(records.ok());
    ASSERT_TRUE((*records)->saveRecord((*records)->RecordName(), ToJson(journal)).ok());
  }
  Write("a.txt", "ALPHA\n", 0644);
  Write("src/b.sh", "B\n", 0755);
  std::vector<std::string> points;
  // Each fault point reached is recorded in order, so the test can check that the folder flushes
  // come before the stages are removed.
  setFaultHook([&](std::string_view point) { points.emplace_back(point); });
  auto recovered = Recover(root());
  setFaultHook(nullptr);
  ASSERT_TRUE(recovered.ok()) << recovered.error().Message();
  EXPECT_EQ(*recovered, "All approved changes were already written. Recovery record cleared.");
  auto removed = std::find(points.begin(), points.end(), "stages-removed");
  ASSERT_NE(removed, points.end());
  // The flushes must come before "stages-removed": "." for a.txt and "src" for src/b.sh.
  for (const char* synced : {"folder-synced-.", "folder-synced-src"}) {
    EXPECT_TRUE(std::find(points.begin(), removed, synced) != removed) << synced;
  }
  ExpectSettled();
}

TEST_F(TransactionTest, PutsBackAMovedAsideFileThatChanged) {
  EditPlan ops = Operations({}, {"r.txt"});
  Change edit = TextChange("a.txt", "ALPHA\n");
  // Between the re-check and the rename the file is replaced: it must come back untouched.
  setFaultHook([&](std::string_view point) {
    // The hook writes a new r.txt with the same text and mode at the point named
    // "entry-checked-1", after the re-check.
    if (point == "entry-checked-1") Write("r.txt", "removing\n", 0600);
  });
  Status applied = ApplyChanges({edit}, ops);
  setFaultHook(nullptr);
  ASSERT_FALSE(applied.ok());
  EXPECT_EQ(applied.error().Message(),
            "\"r.txt\" changed since the approved edit. Tavix kept the current project files");
  // The replacement is put back with its text and mode, and a.txt is rolled back to its before
  // text.
  EXPECT_EQ(State("r.txt"), (FileState{"removing\n", 0600}));
  EXPECT_EQ(Read("a.txt"), "alpha\n");
  ExpectSettled();
}
#endif

}  // namespace
}  // namespace tavix::project
