// Undoing the latest batch.
#include "internal/project/journal/undo.h"

#include "internal/project/edits/diff.h"
#include "internal/project/journal/transaction_internal.h"
#include "internal/project/journal/undo_history_internal.h"

namespace tavix::project {

namespace {

// The latest batch and the number of batches; refuses while a record exists.
Result<std::pair<EditJournal, size_t>> lastEdit(const EditRecords& records) {
  // A record that still exists means an earlier run has not finished. Preview and undo both refuse
  // until it is handled, rather than reading the history around it.
  bool pending = TAVIX_TRY(records.Exists(records.RecordName()));
  if (pending) return NeedsRecoveryError();
  UndoHistory history = TAVIX_TRY(readUndoHistory(records));
  if (history.batches.empty()) return Error("there is no saved edit to undo in this project");
  size_t count = history.batches.size();
  return std::make_pair(std::move(history.batches.back()), count);
}

}  // namespace

Result<UndoPreview> PreviewUndo(const platform::Root& root) {
  std::unique_ptr<EditRecords> records = TAVIX_TRY(lockEdits(root));
  auto [batch, count] = TAVIX_TRY(lastEdit(*records));
  // The preview shows the inverse journal, so before is the text on disk now and after is the text
  // the undo would restore.
  EditJournal undo = TAVIX_TRY(batch.inverse());
  UndoPreview preview;
  preview.id = batch.id;
  preview.count = count;
  for (const JournalFile& file : undo.files) {
    // Every file must still match what the inverse expects. One mismatch refuses the whole
    // preview, as the tests show for a changed or recreated file.
    TAVIX_RETURN_IF_ERROR(checkBefore(root, file));
    UndoChange change;
    change.path = file.path;
    change.before = file.before;
    change.after = file.after;
    change.remove = file.remove;
    change.create = file.create;
    change.movePartner = file.partner;
    change.diff = FileDiff(file.path, file.before, file.after, file.create, file.remove);
    preview.changes.push_back(std::move(change));
  }
  return preview;
}

Status Undo(const platform::Root& root, const std::string& id) {
  std::unique_ptr<EditRecords> records = TAVIX_TRY(lockEdits(root));
  auto [batch, count] = TAVIX_TRY(lastEdit(*records));
  // The ID ties the undo to the preview the caller saw. If another edit was saved since, that edit
  // is now last and the IDs differ.
  if (batch.id != id) return Error("a newer edit was saved. Review the latest edit before undoing it");
  EditJournal undo = TAVIX_TRY(batch.inverse());
  // The inverse runs through the same transaction as an edit, while records from lockEdits is
  // still alive.
  return executeJournal(root, *records, std::move(undo));
}

}  // namespace tavix::project
