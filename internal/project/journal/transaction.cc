// The journalled edit transaction. The record is durable before any stage file exists; each
// stage is flushed before it is used; each target is replaced by a single rename or link; the
// record disappears last.
#include "internal/project/journal/transaction.h"

#include <optional>

#include "internal/base/format.h"
#include "internal/platform/file.h"
#include "internal/project/edits/plan.h"
#include "internal/project/edits/plan_internal.h"
#include "internal/project/edits/references.h"
#include "internal/project/journal/durable.h"
#include "internal/project/journal/fault_points.h"
#include "internal/project/journal/transaction_internal.h"
#include "internal/project/journal/undo_history_internal.h"
#include "internal/project/new_paths.h"
#include "internal/project/paths.h"
#include "internal/project/retained.h"
#include "internal/project/snapshot.h"

namespace tavix::project {
namespace {

// Stages start owner-only; writeStage sets the entry's own mode only after the text is written.
constexpr uint32_t kStageCreateMode = 0600;

// Retained files, created files and tracked replacements are compared on the owner-write bit
// alone; plain replacements compare the whole mode in check.
uint32_t OwnerWrite(uint32_t mode) { return mode & 0200; }

// Joins the first error with the result of a later step, when that failed too.
Error JoinWith(const Error& first, const Status& later) {
  if (later.ok()) return first;
  return Join({first, later.error()});
}

// Used by recovery when a file is in neither its recorded before state nor its after state; the
// message names the record path so the kept data can be found.
Error OtherChanges(const std::string& path, const std::string& record_path, const Error& cause) {
  return Error(Format("%q has other changes. Tavix kept the files and recovery data at %s", path,
                      record_path),
               {cause});
}

}  // namespace

// Reads at most kMaxJournalText bytes. A read error is returned as it is, while a text or
// full-mode mismatch gives the changed-during-review message.
Status check(const platform::Root& root, const JournalFile& file, const std::string& expected) {
  Snapshot current = TAVIX_TRY(readSource(root, file.path, kMaxJournalText));
  if (current.content != expected || current.mode != file.mode)
    return Errorf("%q changed during review. Request a new edit for the current contents",
                  file.path);
  return OkStatus();
}

// Compares the text, the owner-write bit and the file-object identity, so a file with the same
// text that is a different object also fails. Any read error is reported as a change.
Status checkRetained(const platform::Root& root, const JournalFile& file,
                     const std::string& name) {
  auto retained = readRetainedFile(root, name);
  if (!retained.ok() || retained->text != file.before ||
      OwnerWrite(retained->mode) != OwnerWrite(file.mode) || retained->identity != file.identity)
    return Errorf("%q changed since the approved edit. Tavix kept the current project files",
                  file.path);
  return OkStatus();
}

// Like checkRetained but against the given text and identity: used with before and priorIdentity
// before a tracked replacement, and with after and writtenIdentity once it is written.
Status checkIdentity(const platform::Root& root, const JournalFile& file, const std::string& name,
                     const std::string& text, const std::string& identity) {
  auto retained = readRetainedFile(root, name);
  if (!retained.ok() || retained->text != text ||
      OwnerWrite(retained->mode) != OwnerWrite(file.mode) || retained->identity != identity)
    return Errorf("%q changed during its approved batch. Tavix kept the current project files",
                  file.path);
  return OkStatus();
}

// Picks the check by entry shape. A creation needs the path to be absent, a removal needs the
// approved file object, and a tracked replacement needs the object the earlier batch created. A
// plain replacement needs only matching text and mode.
Status checkBefore(const platform::Root& root, const JournalFile& file) {
  if (file.create) return checkMissing(root, file.path);
  if (file.remove) return checkRetained(root, file, file.path);
  if (file.trackedReplacement())
    return checkIdentity(root, file, file.path, file.before, file.priorIdentity);
  return check(root, file, file.before);
}

// --- One record ---------------------------------------------------------------------------

Status JournalRun::checkBefore(size_t i) const {
  return project::checkBefore(root_, journal_.files[i]);
}

Status JournalRun::checkRetained(size_t i, const std::string& name) const {
  return project::checkRetained(root_, journal_.files[i], name);
}

// Records the parent folder, so syncTouchedFolders flushes each changed folder once however many
// names in it changed.
void JournalRun::touched(const std::string& name) {
  touchedFolders_.insert(std::string(ParentFolder(name)));
}

// On the first error it returns with the whole set intact, folders already flushed included.
Status JournalRun::syncTouchedFolders() {
  for (const std::string& folder : touchedFolders_) {
    TAVIX_RETURN_IF_ERROR(syncFolder(root_, folder));
    faultPoint(Format("folder-synced-%s", folder));
  }
  touchedFolders_.clear();
  return OkStatus();
}

// A name that was already missing is not marked as touched, so its folder is not flushed for it.
Status JournalRun::removeIfPresent(const std::string& name) {
  auto removed = root_.Remove(name, kNoLinks);
  if (!removed.ok()) {
    if (platform::IsNotExist(removed.error())) return OkStatus();
    return removed.error();
  }
  touched(name);
  return OkStatus();
}

// CreateExclusive fails when the name exists, so a leftover stage is never overwritten. After
// creation every step runs even when an earlier one failed, so the file is always closed, and all
// errors are joined.
Status JournalRun::writeStage(const std::string& name, const std::string& text, uint32_t mode) {
  platform::File file = TAVIX_TRY(root_.CreateExclusive(name, kStageCreateMode, kNoLinks));
  touched(name);
  std::vector<Error> errors;
  if (auto written = file.WriteAll(text); !written.ok()) errors.push_back(written.error());
  if (auto chmod = file.Chmod(mode); !chmod.ok()) errors.push_back(chmod.error());
  if (auto flushed = flushFile(file); !flushed.ok()) errors.push_back(flushed.error());
  if (auto closed = file.Close(); !closed.ok()) errors.push_back(closed.error());
  if (!errors.empty()) return Join(std::move(errors));
  return OkStatus();
}

// Writes a stage with the new text for every entry except removals. For a tracked replacement it
// also links the current target under the restore name and checks that this is still the object
// the earlier batch created. It then takes the stage's identity as writtenIdentity, which exists
// only once the stage is written.
Status JournalRun::prepareStages() {
  bool tracked = false;
  for (size_t i = 0; i < journal_.files.size(); ++i) {
    JournalFile& file = journal_.files[i];
    if (file.remove) continue;
    TAVIX_RETURN_IF_ERROR(writeStage(journal_.stage(i), file.after, file.mode));
    faultPoint(Format("stage-written-%d", i));
    if (!file.trackedReplacement()) continue;
    tracked = true;
    // Keep the file object that is there now: it is what the earlier batch's undo expects.
    TAVIX_RETURN_IF_ERROR(root_.Link(file.path, journal_.stage(i, true), kNoLinks));
    touched(journal_.stage(i, true));
    TAVIX_RETURN_IF_ERROR(project::checkIdentity(root_, file, journal_.stage(i, true), file.before,
                                                 file.priorIdentity));
    RetainedFile written = TAVIX_TRY(readRetainedFile(root_, journal_.stage(i)));
    file.writtenIdentity = written.identity;
  }
  // Without a tracked entry no field changed, so the record saved by execute still matches;
  // otherwise it is saved again with the written identities, so recovery can recognise the new
  // files.
  if (tracked) {
    // The kept file objects must survive before any target is replaced.
    TAVIX_RETURN_IF_ERROR(syncTouchedFolders());
    TAVIX_RETURN_IF_ERROR(records_.saveRecord(records_.RecordName(), ToJson(journal_)));
    faultPoint("stages-recorded");
  }
  return OkStatus();
}

// Undoes one written entry through its stage. A removed file is linked back from the stage it was
// moved to. A created file is removed only while its text, owner-write bit and shared object with
// the stage still match. A replacement gets its old text back by renaming the restore stage: the
// kept object for a tracked replacement, or a fresh copy of before otherwise.
Status JournalRun::restore(size_t i) {
  const JournalFile& file = journal_.files[i];
  const std::string stage = journal_.stage(i);
  const std::string restore_stage = journal_.stage(i, true);
  if (file.remove) {
    TAVIX_RETURN_IF_ERROR(checkRetained(i, stage));
    // A link rather than a rename leaves the stage for cleanup to remove.
    TAVIX_RETURN_IF_ERROR(root_.Link(stage, file.path, kNoLinks));
    touched(file.path);
    return OkStatus();
  }
  if (file.create) {
    auto current = readSource(root_, file.path, kMaxJournalText);
    if (!current.ok() || current->content != file.after ||
        OwnerWrite(current->mode) != OwnerWrite(file.mode) || !ownsCreatedFile(i))
      return Errorf("%q changed after creation and was left in place", file.path);
    TAVIX_RETURN_IF_ERROR(root_.Remove(file.path, kNoLinks));
    touched(file.path);
    return OkStatus();
  }
  if (file.trackedReplacement()) {
    TAVIX_RETURN_IF_ERROR(project::checkIdentity(root_, file, restore_stage, file.before,
                                                 file.priorIdentity));
    TAVIX_RETURN_IF_ERROR(project::checkIdentity(root_, file, file.path, file.after,
                                                 file.writtenIdentity));
  } else {
    // A restore stage left by an earlier attempt is removed first, because writeStage creates
    // exclusively.
    TAVIX_RETURN_IF_ERROR(removeIfPresent(restore_stage));
    TAVIX_RETURN_IF_ERROR(writeStage(restore_stage, file.before, file.mode));
    TAVIX_RETURN_IF_ERROR(project::check(root_, file, file.after));
  }
  TAVIX_RETURN_IF_ERROR(root_.Rename(restore_stage, file.path, kNoLinks));
  touched(file.path);
  return OkStatus();
}

// True when the stage and the target are the same regular file, as they are after writeEntry
// linked the stage to a created path.
bool JournalRun::ownsCreatedFile(size_t i) const {
  return sameRegularFile(root_, journal_.stage(i), journal_.files[i].path);
}

// Stops at the first entry whose stages could not be removed, and then the record is kept.
Status JournalRun::cleanup() {
  for (size_t i = 0; i < journal_.files.size(); ++i) {
    std::vector<Error> errors;
    if (auto removed = removeIfPresent(journal_.stage(i)); !removed.ok())
      errors.push_back(removed.error());
    if (auto removed = removeIfPresent(journal_.stage(i, true)); !removed.ok())
      errors.push_back(removed.error());
    if (!errors.empty()) return Join(std::move(errors));
  }
  // No stage may outlive the record that explains it.
  TAVIX_RETURN_IF_ERROR(syncTouchedFolders());
  faultPoint("stages-removed");
  // The record goes only after the folders are flushed, so a crash before this line leaves a
  // record to recover from.
  return records_.removeIfPresent(records_.RecordName());
}

// Restores the entries below written in reverse order; for example written = 2 restores entry 1,
// then entry 0. The first restore that fails stops the rollback and keeps the stages and the
// record.
Status JournalRun::rollBack(size_t written, const Error& first) {
  for (size_t j = written; j-- > 0;) {
    if (auto restored = restore(j); !restored.ok()) {
      return Join({first, Errorf("could not roll back the entire edit. Recover it using Tavix: %w",
                                 restored.error())});
    }
    faultPoint(Format("rolled-back-%d", j));
  }
  return JoinWith(first, cleanup());
}

// checkBefore runs again right before acting, because the project may have changed since execute
// checked it.
Status JournalRun::writeEntry(size_t i) {
  const JournalFile& file = journal_.files[i];
  const std::string stage = journal_.stage(i);
  TAVIX_RETURN_IF_ERROR(checkBefore(i));
  faultPoint(Format("entry-checked-%d", i));
  if (file.create) {
    // Fails when the path appeared meanwhile; the stage stays as a second name of the new file.
    TAVIX_RETURN_IF_ERROR(root_.Link(stage, file.path, kNoLinks));
    touched(file.path);
    return OkStatus();
  }
  if (file.remove) {
    // The stage name must be free, so the rename cannot replace another file.
    TAVIX_RETURN_IF_ERROR(checkMissing(root_, stage));
    TAVIX_RETURN_IF_ERROR(root_.Rename(file.path, stage, kNoLinks));
    touched(file.path);
    return OkStatus();
  }
  // A replacement's stage becomes the target in one rename, so the target holds either the old
  // text or the new text.
  TAVIX_RETURN_IF_ERROR(root_.Rename(stage, file.path, kNoLinks));
  touched(file.path);
  return OkStatus();
}

// Every entry is checked before the record is saved, so a stale edit fails with nothing written.
// Then come the record, the stages, the entries, the folder flush and finish. A staging failure
// removes the stages and the record, a write failure rolls back the entries already written, and a
// finishing failure leaves the record for recovery.
Status JournalRun::execute() {
  for (size_t i = 0; i < journal_.files.size(); ++i) {
    TAVIX_RETURN_IF_ERROR(checkBefore(i));
  }
  TAVIX_RETURN_IF_ERROR(records_.saveRecord(records_.RecordName(), ToJson(journal_)));
  faultPoint("record-saved");

  if (auto staged = prepareStages(); !staged.ok()) return JoinWith(staged.error(), cleanup());

  for (size_t i = 0; i < journal_.files.size(); ++i) {
    const JournalFile& file = journal_.files[i];
    if (auto written = writeEntry(i); !written.ok()) return rollBack(i, written.error());
    if (file.remove) {
      // The file moved aside must be the one approved; otherwise put it back untouched.
      const std::string stage = journal_.stage(i);
      if (auto retained = checkRetained(i, stage); !retained.ok()) {
        // Linking back from the stage returns the changed file to its path; if that fails, both
        // errors are returned and nothing is cleaned up.
        if (auto linked = root_.Link(stage, file.path, kNoLinks); !linked.ok()) {
          return Join({retained.error(),
                       Errorf("could not restore %q after it changed. The recovery files were "
                              "kept: %w",
                              file.path, linked.error())});
        }
        // The entry's own file is back in place, so rollBack restores only the entries before it.
        return rollBack(i, retained.error());
      }
    }
    faultPoint(Format("entry-written-%d", i));
  }

  // Runs as one step, so a failure in either part gets the same message.
  auto finished = [&]() -> Status {
    TAVIX_RETURN_IF_ERROR(syncTouchedFolders());
    faultPoint("entries-synced");
    return finish();
  }();
  if (!finished.ok())
    return Errorf("the file changes were written. Run recovery to finish the transaction: %w",
                  finished.error());
  return OkStatus();
}

// --- Recovery -----------------------------------------------------------------------------

Result<JournalRun::WriteState> JournalRun::wasWritten(size_t i) {
  const JournalFile& file = journal_.files[i];
  const Error changed("file contents or identity changed");
  if (file.trackedReplacement()) {
    RetainedFile current = TAVIX_TRY(readRetainedFile(root_, file.path));
    if (OwnerWrite(current.mode) == OwnerWrite(file.mode)) {
      if (current.identity == file.priorIdentity && current.text == file.before)
        return WriteState::kNotWritten;
      if (current.identity == file.writtenIdentity && current.text == file.after)
        return WriteState::kWritten;
    }
    return changed;
  }
  if (file.remove) {
    auto current = readSource(root_, file.path, kMaxJournalText);
    // Only a missing path counts as written; any other read error falls through to checkRetained,
    // which reports it as a change.
    if (!current.ok() && platform::IsNotExist(current.error())) {
      TAVIX_RETURN_IF_ERROR(checkMissing(root_, file.path));
      return WriteState::kWritten;
    }
    TAVIX_RETURN_IF_ERROR(checkRetained(i, file.path));
    return WriteState::kNotWritten;
  }
  if (file.create) {
    auto current = readSource(root_, file.path, kMaxJournalText);
    if (!current.ok()) {
      if (!platform::IsNotExist(current.error())) return current.error();
      TAVIX_RETURN_IF_ERROR(checkMissing(root_, file.path));
      return WriteState::kNotWritten;
    }
    if (current->content == file.after && OwnerWrite(current->mode) == OwnerWrite(file.mode)) {
      if (ownsCreatedFile(i)) return WriteState::kWritten;
      // When the stage no longer exists there is no object to compare, and matching text and
      // owner-write bit are accepted.
      auto stage = root_.Lstat(journal_.stage(i), kNoLinks);
      if (!stage.ok() && platform::IsNotExist(stage.error())) return WriteState::kWritten;
    }
    return changed;
  }
  Snapshot current = TAVIX_TRY(readSource(root_, file.path, kMaxJournalText));
  if (current.mode == file.mode) {
    if (current.content == file.after) return WriteState::kWritten;
    if (current.content == file.before) return WriteState::kNotWritten;
  }
  return changed;
}

// Finishes the batch when every entry was written, and otherwise rolls back the written entries;
// an entry in neither state stops recovery with the record kept.
Result<std::string> JournalRun::recover() {
  std::vector<WriteState> states;
  for (size_t i = 0; i < journal_.files.size(); ++i) {
    auto state = wasWritten(i);
    if (!state.ok())
      return OtherChanges(journal_.files[i].path, records_.RecordPath(), state.error());
    states.push_back(*state);
  }
  // The interrupted run may have renamed, linked or removed names without flushing their folders
  // (an entry's change can be complete while its folder is not yet durable): every entry's folder
  // is flushed before the record goes, whichever way recovery ends.
  for (const JournalFile& file : journal_.files) touched(file.path);
  // Example: states {kWritten, kNotWritten} roll back entry 0 only, and {kWritten, kWritten}
  // finish the batch.
  bool all_written = true;
  for (WriteState state : states) all_written = all_written && state == WriteState::kWritten;
  if (all_written) {
    TAVIX_RETURN_IF_ERROR(finish());
    return std::string("All approved changes were already written. Recovery record cleared.");
  }

  // Every written entry is verified before any is restored, so an entry that cannot be verified
  // stops recovery before any rollback starts.
  for (size_t i = 0; i < states.size(); ++i) {
    if (states[i] != WriteState::kWritten) continue;
    const JournalFile& file = journal_.files[i];
    if (file.create && !ownsCreatedFile(i)) {
      return Errorf("could not verify %q for rollback. Tavix kept the files and recovery data at %s",
                    file.path, records_.RecordPath());
    }
    if (file.remove) TAVIX_RETURN_IF_ERROR(checkRetained(i, journal_.stage(i)));
  }
  for (size_t i = 0; i < states.size(); ++i) {
    if (states[i] != WriteState::kWritten) continue;
    TAVIX_RETURN_IF_ERROR(restore(i));
    faultPoint(Format("recovery-restored-%d", i));
  }
  TAVIX_RETURN_IF_ERROR(cleanup());
  return std::string("Interrupted edit rolled back. The project files match their state before the edit.");
}

// --- Finishing --------------------------------------------------------------------------------

Status JournalRun::checkRemovalStages() const {
  for (size_t i = 0; i < journal_.files.size(); ++i) {
    if (!journal_.files[i].remove) continue;
    auto stage = root_.Lstat(journal_.stage(i), kNoLinks);
    if (!stage.ok()) {
      if (platform::IsNotExist(stage.error())) continue;
      return stage.error();
    }
    TAVIX_RETURN_IF_ERROR(checkRetained(i, journal_.stage(i)));
  }
  return OkStatus();
}

// The history is pruned before cleanup, so the record file is still the last thing removed.
Status JournalRun::finishCleanup(const std::string& keep) {
  TAVIX_RETURN_IF_ERROR(pruneUndoHistory(records_, keep));
  return cleanup();
}

// Moves the batch into the undo history. A forward batch is appended, and the oldest is dropped
// past kMaxUndoBatches; an undo drops the batch it reverts. Identities known only after writing
// are stored first: a created file's identity, and for creations and tracked replacements the
// identity on the entry that linkedCreation finds.
Status JournalRun::finish() {
  UndoHistory history = TAVIX_TRY(readUndoHistory(records_));
  TAVIX_RETURN_IF_ERROR(checkRemovalStages());
  const EditJournal* last = history.batches.empty() ? nullptr : &history.batches.back();
  // An earlier attempt got as far as saving the history: only the clean-up is left.
  if (last != nullptr && last->id == journal_.id) return finishCleanup(last->id);
  if (journal_.IsUndo()) {
    // With an empty history an undo has nothing to drop, so only the clean-up is left.
    if (last == nullptr) return finishCleanup("");
    // Only the latest batch can be undone; any other latest batch means the history changed.
    if (last->id != journal_.undoOf) return Error("the saved edit changed while finishing undo");
  }

  for (size_t i = 0; i < journal_.files.size(); ++i) {
    JournalFile& file = journal_.files[i];
    if (file.create) {
      if (!ownsCreatedFile(i)) {
        if (journal_.IsUndo()) return Errorf("could not verify the restored file %q", file.path);
        // The edit stands, but its creation can no longer be undone safely: drop the history
        // (an empty history removes the latest-batch file).
        TAVIX_RETURN_IF_ERROR(saveUndoHistory(records_, UndoHistory{}));
        return finishCleanup("");
      }
      auto current = readRetainedFile(root_, file.path);
      // ownsCreatedFile is checked again after the read, so the identity taken belongs to the
      // object that is still the stage's second name.
      if (!current.ok() || current->text != file.after ||
          OwnerWrite(current->mode) != OwnerWrite(file.mode) || !ownsCreatedFile(i))
        return Errorf("%q changed before its undo record could be saved", file.path);
      file.identity = current->identity;
      if (JournalFile* earlier = linkedCreation(history, file)) earlier->identity = file.identity;
    } else if (file.trackedReplacement()) {
      TAVIX_RETURN_IF_ERROR(project::checkIdentity(root_, file, file.path, file.after,
                                                   file.writtenIdentity));
      if (JournalFile* earlier = linkedCreation(history, file))
        earlier->identity = file.writtenIdentity;
      // Once stored in the history the entry becomes a plain replacement; the linked creation
      // already holds the new identity.
      file.priorCreation.clear();
      file.priorIdentity.clear();
      file.writtenIdentity.clear();
    }
  }

  if (journal_.IsUndo()) {
    history.batches.pop_back();
    // A repeated finish of this undo recognises its own ID on the new latest batch.
    if (!history.batches.empty()) history.batches.back().id = journal_.id;
  } else {
    history.batches.push_back(journal_);
    // Example: with eight batches stored, pushing a ninth erases the oldest and leaves eight.
    if (history.batches.size() > kMaxUndoBatches) history.batches.erase(history.batches.begin());
  }
  TAVIX_RETURN_IF_ERROR(saveUndoHistory(records_, history));
  // The kept ID is that of the new latest batch, or empty when none remain.
  return finishCleanup(history.batches.empty() ? std::string() : history.batches.back().id);
}

// --- Entry points ---------------------------------------------------------------------------

Status executeJournal(const platform::Root& root, const EditRecords& records,
                      EditJournal journal) {
  // A leftover record means an earlier run stopped, and no new edit starts until it is recovered.
  bool pending = TAVIX_TRY(records.Exists(records.RecordName()));
  if (pending) return NeedsRecoveryError();
  TAVIX_RETURN_IF_ERROR(journal.validate());
  UndoHistory history = TAVIX_TRY(readUndoHistory(records));
  // Creation links are filled in from the history after validate has checked the record as built.
  TAVIX_RETURN_IF_ERROR(bindPriorCreations(root, history, journal));
  JournalRun run(root, records, std::move(journal));
  return run.execute();
}

namespace {

Result<EditJournal> RecordOf(const std::vector<Change>& changes) {
  EditJournal journal;
  journal.id = TAVIX_TRY(newJournalID());
  for (const Change& change : changes) journal.files.push_back(JournalEntryOf(change));
  return journal;
}

}  // namespace

// The record starts without creation links; the mode is taken from the before snapshot for every
// kind of entry.
JournalFile JournalEntryOf(const Change& change) {
  JournalFile file;
  file.path = change.Path();
  file.before = change.before.content;
  file.after = change.after;
  file.mode = change.before.mode;
  file.create = change.create;
  file.remove = change.remove;
  file.identity = change.identity;
  file.partner = change.partner;
  return file;
}

namespace {

Status ApplyLocked(const platform::Root& root, const EditRecords& records, const EditPlan& plan) {
  TAVIX_RETURN_IF_ERROR(CheckReadOnlyReferences(root, plan.readOnlyReferences));
  std::vector<Change> changes = TAVIX_TRY(detail::workspaceChanges(plan));
  EditJournal journal = TAVIX_TRY(RecordOf(changes));
  return executeJournal(root, records, std::move(journal));
}

}  // namespace

// The lock is held for the whole apply and released when records goes out of scope.
Status Apply(const platform::Root& root, const EditPlan& plan) {
  std::unique_ptr<EditRecords> records = TAVIX_TRY(lockEdits(root));
  return ApplyLocked(root, *records, plan);
}

// Recovery takes the same lock as Apply, so it cannot run while another edit holds it.
Result<std::string> Recover(const platform::Root& root) {
  std::unique_ptr<EditRecords> records = TAVIX_TRY(lockEdits(root));
  auto journal = records->readJournal(records->RecordName());
  if (!journal.ok()) {
    // No record file means there is nothing to recover; other read or validation errors are
    // returned.
    if (platform::IsNotExist(journal.error()))
      return std::string("No interrupted Tavix edit for this project.");
    return journal.error();
  }
  JournalRun run(root, *records, std::move(journal).value());
  return run.recover();
}

}  // namespace tavix::project
