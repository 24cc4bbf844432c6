// Undoing the latest batch.
#include "internal/project/journal/undo.h"

#include "internal/project/edits/diff.h"
#include "internal/project/journal/transaction_internal.h"
#include "internal/project/journal/undo_history_internal.h"

namespace tavix::project {

namespace {

// The latest batch and the number of batches; refuses while a record exists.
Result<std::pair<EditJournal, size_t>> lastEdit(const EditRecords& records) {
  bool pending = TAVIX_TRY(records.Exists(records.RecordName()));
  if (pending) return NeedsRecoveryError();
  UndoHistory history = TAVIX_TRY(readUndoHistory(records));
  if (history.Batches.empty()) return Error("there is no saved edit to undo in this project");
  size_t count = history.Batches.size();
  return std::make_pair(std::move(history.Batches.back()), count);
}

}  // namespace

Result<UndoPreview> PreviewUndo(const platform::Root& root) {
  std::unique_ptr<EditRecords> records = TAVIX_TRY(lockEdits(root));
  auto [batch, count] = TAVIX_TRY(lastEdit(*records));
  EditJournal undo = TAVIX_TRY(batch.inverse());
  UndoPreview preview;
  preview.ID = batch.ID;
  preview.Count = count;
  for (const JournalFile& file : undo.Files) {
    TAVIX_RETURN_IF_ERROR(checkBefore(root, file));
    UndoChange change;
    change.Path = file.Path;
    change.Before = file.Before;
    change.After = file.After;
    change.Remove = file.Remove;
    change.Create = file.Create;
    change.MovePartner = file.Partner;
    change.Diff = FileDiff(file.Path, file.Before, file.After, file.Create, file.Remove);
    preview.Changes.push_back(std::move(change));
  }
  return preview;
}

Status Undo(const platform::Root& root, const std::string& id) {
  std::unique_ptr<EditRecords> records = TAVIX_TRY(lockEdits(root));
  auto [batch, count] = TAVIX_TRY(lastEdit(*records));
  if (batch.ID != id) return Error("a newer edit was saved. Review the latest edit before undoing it");
  EditJournal undo = TAVIX_TRY(batch.inverse());
  return executeJournal(root, *records, std::move(undo));
}

}  // namespace tavix::project
