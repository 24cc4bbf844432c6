// The journalled edit transaction. The record is durable before any stage file exists; each
// stage is flushed before it is used; each target is replaced by a single rename or link; the
// record disappears last.
#include "internal/project/transaction.h"

#include <optional>

#include "internal/base/format.h"
#include "internal/platform/file.h"
#include "internal/project/durable.h"
#include "internal/project/fault_points.h"
#include "internal/project/new_paths.h"
#include "internal/project/paths.h"
#include "internal/project/plan.h"
#include "internal/project/references.h"
#include "internal/project/retained.h"
#include "internal/project/snapshot.h"
#include "internal/project/undo.h"

namespace tavix::project {
namespace {

constexpr uint32_t kStageCreateMode = 0600;

uint32_t OwnerWrite(uint32_t mode) { return mode & 0200; }

// Joins the first error with the result of a later step, when that failed too.
Error JoinWith(const Error& first, const Status& later) {
  if (later.ok()) return first;
  return Join({first, later.error()});
}

Error OtherChanges(const std::string& path, const std::string& record_path, const Error& cause) {
  return Error(Format("%q has other changes. Tavix kept the files and recovery data at %s", path,
                      record_path),
               {cause});
}

}  // namespace

Status check(const platform::Root& root, const JournalFile& file, const std::string& expected) {
  Snapshot current = TAVIX_TRY(readSource(root, file.Path, kMaxJournalText));
  if (current.content != expected || current.mode != file.Mode)
    return Errorf("%q changed during review. Request a new edit for the current contents",
                  file.Path);
  return OkStatus();
}

Status checkRetained(const platform::Root& root, const JournalFile& file,
                     const std::string& name) {
  auto retained = readRetainedFile(root, name);
  if (!retained.ok() || retained->text != file.Before ||
      OwnerWrite(retained->mode) != OwnerWrite(file.Mode) || retained->identity != file.Identity)
    return Errorf("%q changed since the approved edit. Tavix kept the current project files",
                  file.Path);
  return OkStatus();
}

Status checkIdentity(const platform::Root& root, const JournalFile& file, const std::string& name,
                     const std::string& text, const std::string& identity) {
  auto retained = readRetainedFile(root, name);
  if (!retained.ok() || retained->text != text ||
      OwnerWrite(retained->mode) != OwnerWrite(file.Mode) || retained->identity != identity)
    return Errorf("%q changed during its approved batch. Tavix kept the current project files",
                  file.Path);
  return OkStatus();
}

Status checkBefore(const platform::Root& root, const JournalFile& file) {
  if (file.Create) return checkMissing(root, file.Path);
  if (file.Remove) return checkRetained(root, file, file.Path);
  if (file.trackedReplacement())
    return checkIdentity(root, file, file.Path, file.Before, file.PriorIdentity);
  return check(root, file, file.Before);
}

// --- One record ---------------------------------------------------------------------------

Status JournalRun::checkBefore(size_t i) const {
  return project::checkBefore(root_, journal_.Files[i]);
}

Status JournalRun::checkRetained(size_t i, const std::string& name) const {
  return project::checkRetained(root_, journal_.Files[i], name);
}

void JournalRun::touched(const std::string& name) {
  touched_folders_.insert(std::string(ParentFolder(name)));
}

Status JournalRun::syncTouchedFolders() {
  for (const std::string& folder : touched_folders_) {
    TAVIX_RETURN_IF_ERROR(syncFolder(root_, folder));
  }
  touched_folders_.clear();
  return OkStatus();
}

Status JournalRun::removeIfPresent(const std::string& name) {
  auto removed = root_.Remove(name);
  if (!removed.ok()) {
    if (platform::IsNotExist(removed.error())) return OkStatus();
    return removed.error();
  }
  touched(name);
  return OkStatus();
}

Status JournalRun::writeStage(const std::string& name, const std::string& text, uint32_t mode) {
  platform::File file = TAVIX_TRY(root_.CreateExclusive(name, kStageCreateMode));
  touched(name);
  std::vector<Error> errors;
  if (auto written = file.WriteAll(text); !written.ok()) errors.push_back(written.error());
  if (auto chmod = file.Chmod(mode); !chmod.ok()) errors.push_back(chmod.error());
  if (auto flushed = flushFile(file); !flushed.ok()) errors.push_back(flushed.error());
  if (auto closed = file.Close(); !closed.ok()) errors.push_back(closed.error());
  if (!errors.empty()) return Join(std::move(errors));
  return OkStatus();
}

Status JournalRun::prepareStages() {
  bool tracked = false;
  for (size_t i = 0; i < journal_.Files.size(); ++i) {
    JournalFile& file = journal_.Files[i];
    if (file.Remove) continue;
    TAVIX_RETURN_IF_ERROR(writeStage(journal_.stage(i), file.After, file.Mode));
    faultPoint(Format("stage-written-%d", i));
    if (!file.trackedReplacement()) continue;
    tracked = true;
    // Keep the file object that is there now: it is what the earlier batch's undo expects.
    TAVIX_RETURN_IF_ERROR(root_.Link(file.Path, journal_.stage(i, true)));
    touched(journal_.stage(i, true));
    TAVIX_RETURN_IF_ERROR(project::checkIdentity(root_, file, journal_.stage(i, true), file.Before,
                                                 file.PriorIdentity));
    RetainedFile written = TAVIX_TRY(readRetainedFile(root_, journal_.stage(i)));
    file.WrittenIdentity = written.identity;
  }
  if (tracked) {
    // The kept file objects must survive before any target is replaced.
    TAVIX_RETURN_IF_ERROR(syncTouchedFolders());
    TAVIX_RETURN_IF_ERROR(records_.saveRecord(records_.RecordName(), ToJson(journal_)));
    faultPoint("stages-recorded");
  }
  return OkStatus();
}

Status JournalRun::restore(size_t i) {
  const JournalFile& file = journal_.Files[i];
  const std::string stage = journal_.stage(i);
  const std::string restore_stage = journal_.stage(i, true);
  if (file.Remove) {
    TAVIX_RETURN_IF_ERROR(checkRetained(i, stage));
    TAVIX_RETURN_IF_ERROR(root_.Link(stage, file.Path));
    touched(file.Path);
    return OkStatus();
  }
  if (file.Create) {
    auto current = readSource(root_, file.Path, kMaxJournalText);
    if (!current.ok() || current->content != file.After ||
        OwnerWrite(current->mode) != OwnerWrite(file.Mode) || !ownsCreatedFile(i))
      return Errorf("%q changed after creation and was left in place", file.Path);
    TAVIX_RETURN_IF_ERROR(root_.Remove(file.Path));
    touched(file.Path);
    return OkStatus();
  }
  if (file.trackedReplacement()) {
    TAVIX_RETURN_IF_ERROR(project::checkIdentity(root_, file, restore_stage, file.Before,
                                                 file.PriorIdentity));
    TAVIX_RETURN_IF_ERROR(project::checkIdentity(root_, file, file.Path, file.After,
                                                 file.WrittenIdentity));
  } else {
    TAVIX_RETURN_IF_ERROR(removeIfPresent(restore_stage));
    TAVIX_RETURN_IF_ERROR(writeStage(restore_stage, file.Before, file.Mode));
    TAVIX_RETURN_IF_ERROR(project::check(root_, file, file.After));
  }
  TAVIX_RETURN_IF_ERROR(root_.Rename(restore_stage, file.Path));
  touched(file.Path);
  return OkStatus();
}

bool JournalRun::ownsCreatedFile(size_t i) const {
  return sameRegularFile(root_, journal_.stage(i), journal_.Files[i].Path);
}

Status JournalRun::cleanup() {
  for (size_t i = 0; i < journal_.Files.size(); ++i) {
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
  return records_.removeIfPresent(records_.RecordName());
}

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

Status JournalRun::writeEntry(size_t i) {
  const JournalFile& file = journal_.Files[i];
  const std::string stage = journal_.stage(i);
  TAVIX_RETURN_IF_ERROR(checkBefore(i));
  faultPoint(Format("entry-checked-%d", i));
  if (file.Create) {
    // Fails when the path appeared meanwhile; the stage stays as a second name of the new file.
    TAVIX_RETURN_IF_ERROR(root_.Link(stage, file.Path));
    touched(file.Path);
    return OkStatus();
  }
  if (file.Remove) {
    TAVIX_RETURN_IF_ERROR(checkMissing(root_, stage));
    TAVIX_RETURN_IF_ERROR(root_.Rename(file.Path, stage));
    touched(file.Path);
    return OkStatus();
  }
  TAVIX_RETURN_IF_ERROR(root_.Rename(stage, file.Path));
  touched(file.Path);
  return OkStatus();
}

Status JournalRun::execute() {
  for (size_t i = 0; i < journal_.Files.size(); ++i) {
    TAVIX_RETURN_IF_ERROR(checkBefore(i));
  }
  TAVIX_RETURN_IF_ERROR(records_.saveRecord(records_.RecordName(), ToJson(journal_)));
  faultPoint("record-saved");

  if (auto staged = prepareStages(); !staged.ok()) return JoinWith(staged.error(), cleanup());

  for (size_t i = 0; i < journal_.Files.size(); ++i) {
    const JournalFile& file = journal_.Files[i];
    if (auto written = writeEntry(i); !written.ok()) return rollBack(i, written.error());
    if (file.Remove) {
      // The file moved aside must be the one approved; otherwise put it back untouched.
      const std::string stage = journal_.stage(i);
      if (auto retained = checkRetained(i, stage); !retained.ok()) {
        if (auto linked = root_.Link(stage, file.Path); !linked.ok()) {
          return Join({retained.error(),
                       Errorf("could not restore %q after it changed. The recovery files were "
                              "kept: %w",
                              file.Path, linked.error())});
        }
        return rollBack(i, retained.error());
      }
    }
    faultPoint(Format("entry-written-%d", i));
  }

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
  const JournalFile& file = journal_.Files[i];
  const Error changed("file contents or identity changed");
  if (file.trackedReplacement()) {
    RetainedFile current = TAVIX_TRY(readRetainedFile(root_, file.Path));
    if (OwnerWrite(current.mode) == OwnerWrite(file.Mode)) {
      if (current.identity == file.PriorIdentity && current.text == file.Before)
        return WriteState::kNotWritten;
      if (current.identity == file.WrittenIdentity && current.text == file.After)
        return WriteState::kWritten;
    }
    return changed;
  }
  if (file.Remove) {
    auto current = readSource(root_, file.Path, kMaxJournalText);
    if (!current.ok() && platform::IsNotExist(current.error())) {
      TAVIX_RETURN_IF_ERROR(checkMissing(root_, file.Path));
      return WriteState::kWritten;
    }
    TAVIX_RETURN_IF_ERROR(checkRetained(i, file.Path));
    return WriteState::kNotWritten;
  }
  if (file.Create) {
    auto current = readSource(root_, file.Path, kMaxJournalText);
    if (!current.ok()) {
      if (!platform::IsNotExist(current.error())) return current.error();
      TAVIX_RETURN_IF_ERROR(checkMissing(root_, file.Path));
      return WriteState::kNotWritten;
    }
    if (current->content == file.After && OwnerWrite(current->mode) == OwnerWrite(file.Mode)) {
      if (ownsCreatedFile(i)) return WriteState::kWritten;
      auto stage = root_.Lstat(journal_.stage(i));
      if (!stage.ok() && platform::IsNotExist(stage.error())) return WriteState::kWritten;
    }
    return changed;
  }
  Snapshot current = TAVIX_TRY(readSource(root_, file.Path, kMaxJournalText));
  if (current.mode == file.Mode) {
    if (current.content == file.After) return WriteState::kWritten;
    if (current.content == file.Before) return WriteState::kNotWritten;
  }
  return changed;
}

Result<std::string> JournalRun::recover() {
  std::vector<WriteState> states;
  for (size_t i = 0; i < journal_.Files.size(); ++i) {
    auto state = wasWritten(i);
    if (!state.ok())
      return OtherChanges(journal_.Files[i].Path, records_.RecordPath(), state.error());
    states.push_back(*state);
  }
  bool all_written = true;
  for (WriteState state : states) all_written = all_written && state == WriteState::kWritten;
  if (all_written) {
    TAVIX_RETURN_IF_ERROR(finish());
    return std::string("All approved changes were already written. Recovery record cleared.");
  }

  for (size_t i = 0; i < states.size(); ++i) {
    if (states[i] != WriteState::kWritten) continue;
    const JournalFile& file = journal_.Files[i];
    if (file.Create && !ownsCreatedFile(i)) {
      return Errorf("could not verify %q for rollback. Tavix kept the files and recovery data at %s",
                    file.Path, records_.RecordPath());
    }
    if (file.Remove) TAVIX_RETURN_IF_ERROR(checkRetained(i, journal_.stage(i)));
  }
  for (size_t i = 0; i < states.size(); ++i) {
    if (states[i] != WriteState::kWritten) continue;
    TAVIX_RETURN_IF_ERROR(restore(i));
    faultPoint(Format("recovery-restored-%d", i));
  }
  TAVIX_RETURN_IF_ERROR(cleanup());
  return std::string("Interrupted edit rolled back. The project files match their state before the edit.");
}

// --- Entry points ---------------------------------------------------------------------------

Status executeJournal(const platform::Root& root, const EditRecords& records,
                      EditJournal journal) {
  bool pending = TAVIX_TRY(records.Exists(records.RecordName()));
  if (pending) return NeedsRecoveryError();
  TAVIX_RETURN_IF_ERROR(journal.validate());
  UndoHistory history = TAVIX_TRY(readUndoHistory(records));
  TAVIX_RETURN_IF_ERROR(bindPriorCreations(root, history, journal));
  JournalRun run(root, records, std::move(journal));
  return run.execute();
}

namespace {

Result<EditJournal> RecordOf(const std::vector<Change>& changes) {
  EditJournal journal;
  journal.ID = TAVIX_TRY(newJournalID());
  for (const Change& change : changes) journal.Files.push_back(JournalEntryOf(change));
  return journal;
}

}  // namespace

JournalFile JournalEntryOf(const Change& change) {
  JournalFile file;
  file.Path = change.Path();
  file.Before = change.before.content;
  file.After = change.after;
  file.Mode = change.before.mode;
  file.Create = change.create;
  file.Remove = change.remove;
  file.Identity = change.identity;
  file.Partner = change.partner;
  return file;
}

namespace {

Status ApplyLocked(const platform::Root& root, const EditRecords& records, const EditPlan& plan) {
  TAVIX_RETURN_IF_ERROR(CheckReadOnlyReferences(root, plan.readOnlyReferences));
  std::vector<Change> changes = TAVIX_TRY(plan.workspaceChanges());
  EditJournal journal = TAVIX_TRY(RecordOf(changes));
  return executeJournal(root, records, std::move(journal));
}

}  // namespace

Status Apply(const platform::Root& root, const EditPlan& plan) {
  std::unique_ptr<EditRecords> records = TAVIX_TRY(lockEdits(root));
  return ApplyLocked(root, *records, plan);
}

Result<std::string> Recover(const platform::Root& root) {
  std::unique_ptr<EditRecords> records = TAVIX_TRY(lockEdits(root));
  auto journal = records->readJournal(records->RecordName());
  if (!journal.ok()) {
    if (platform::IsNotExist(journal.error()))
      return std::string("No interrupted Tavix edit for this project.");
    return journal.error();
  }
  JournalRun run(root, *records, std::move(journal).value());
  return run.recover();
}

}  // namespace tavix::project
