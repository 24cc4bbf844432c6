// Undo history, finishing a transaction into it, and undoing the latest batch.
#include "internal/project/journal/undo.h"

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/platform/file.h"
#include "internal/project/edits/diff.h"
#include "internal/project/journal/fault_points.h"
#include "internal/project/journal/transaction.h"
#include "internal/project/new_paths.h"
#include "internal/project/paths.h"
#include "internal/project/retained.h"

namespace tavix::project {
namespace {

uint32_t OwnerWrite(uint32_t mode) { return mode & 0200; }

std::string LatestName(const EditRecords& records) { return records.RecordName() + ".undo"; }

std::string PastName(const EditRecords& records, const std::string& id) {
  return records.RecordName() + ".past-" + id;
}

// The history as stored beside the latest batch, or that batch alone when the file is gone.
Result<UndoHistory> ReadPast(const EditRecords& records, const EditJournal& latest) {
  const std::string name = PastName(records, latest.ID);
  auto value = records.readRecord(name, kUndoHistoryReadLimit);
  if (!value.ok()) {
    if (platform::IsNotExist(value.error())) return UndoHistory{{latest}};
    return value.error();
  }
  UndoHistory history;
  if (!FromJson(*value, history).ok())
    return Errorf("could not read edit records at %s", records.PathOf(name));
  return history;
}

}  // namespace

Result<UndoHistory> readUndoHistory(const EditRecords& records) {
  auto latest = records.readJournal(LatestName(records));
  if (!latest.ok()) {
    if (platform::IsNotExist(latest.error())) return UndoHistory{};
    return latest.error();
  }
  if (latest->IsUndo()) return Error("the saved undo record is invalid");
  UndoHistory history = TAVIX_TRY(ReadPast(records, *latest));
  if (history.Batches.empty() || history.Batches.size() > kMaxUndoBatches ||
      !(history.Batches.back().WithoutLinks() == *latest))
    return Error("the saved undo history does not match its latest edit");
  for (size_t i = 0; i < history.Batches.size(); ++i) {
    const EditJournal& batch = history.Batches[i];
    bool repeated = false;
    for (size_t j = 0; j < i; ++j) repeated = repeated || history.Batches[j].ID == batch.ID;
    if (batch.IsUndo() || repeated || !batch.validate().ok())
      return Error("the saved undo history is invalid");
  }
  return history;
}

Status saveUndoHistory(const EditRecords& records, const UndoHistory& history) {
  if (history.Batches.empty()) return records.removeIfPresent(LatestName(records));
  const EditJournal& last = history.Batches.back();
  // The full history first, so that the latest-batch file never names a history that is missing.
  TAVIX_RETURN_IF_ERROR(records.saveRecord(PastName(records, last.ID), ToJson(history)));
  faultPoint("history-saved");
  TAVIX_RETURN_IF_ERROR(records.saveRecord(LatestName(records), ToJson(last.WithoutLinks())));
  faultPoint("latest-saved");
  return OkStatus();
}

Status pruneUndoHistory(const EditRecords& records, const std::string& keep) {
  const std::string prefix = records.RecordName() + ".past-";
  std::vector<std::string> names = TAVIX_TRY(records.ListFiles());
  for (const std::string& name : names) {
    if (!HasPrefix(name, prefix)) continue;
    std::string id = name.substr(prefix.size());
    if (!IsJournalID(id) || id == keep) continue;
    // An outdated history file that comes back after a power loss is pruned the next time.
    TAVIX_RETURN_IF_ERROR(records.removeIfPresent(name, /*durable=*/false));
  }
  return OkStatus();
}

std::optional<CreationRef> creation(UndoHistory& history, const std::string& path) {
  for (auto batch = history.Batches.rbegin(); batch != history.Batches.rend(); ++batch) {
    for (JournalFile& file : batch->Files) {
      if (!SamePath(file.Path, path) || !(file.Create || file.Remove)) continue;
      if (file.Remove) return std::nullopt;
      return CreationRef{batch->ID, &file};
    }
  }
  return std::nullopt;
}

JournalFile* linkedCreation(UndoHistory& history, const JournalFile& entry) {
  for (EditJournal& batch : history.Batches) {
    if (batch.ID != entry.PriorCreation) continue;
    for (JournalFile& file : batch.Files) {
      if (file.Create && SamePath(file.Path, entry.Path) && file.Identity == entry.PriorIdentity)
        return &file;
    }
    return nullptr;
  }
  return nullptr;
}

Status bindPriorCreations(const platform::Root& root, UndoHistory history, EditJournal& journal) {
  for (JournalFile& file : journal.Files) {
    if (file.Create) {
      if (!file.PriorCreation.empty() && linkedCreation(history, file) == nullptr) {
        file.PriorCreation.clear();
        file.PriorIdentity.clear();
      }
      continue;
    }
    if (file.Remove && journal.IsUndo()) continue;
    auto created = creation(history, file.Path);
    if (!created || created->Entry->Identity.empty()) continue;
    RetainedFile current = TAVIX_TRY(readRetainedFile(root, file.Path));
    if (current.text == file.Before && OwnerWrite(current.mode) == OwnerWrite(file.Mode) &&
        current.identity == created->Entry->Identity) {
      file.PriorCreation = created->BatchID;
      file.PriorIdentity = current.identity;
    }
  }
  return OkStatus();
}

// --- Finishing --------------------------------------------------------------------------------

Status JournalRun::checkRemovalStages() const {
  for (size_t i = 0; i < journal_.Files.size(); ++i) {
    if (!journal_.Files[i].Remove) continue;
    auto stage = root_.Lstat(journal_.stage(i));
    if (!stage.ok()) {
      if (platform::IsNotExist(stage.error())) continue;
      return stage.error();
    }
    TAVIX_RETURN_IF_ERROR(checkRetained(i, journal_.stage(i)));
  }
  return OkStatus();
}

Status JournalRun::finishCleanup(const std::string& keep) {
  TAVIX_RETURN_IF_ERROR(pruneUndoHistory(records_, keep));
  return cleanup();
}

Status JournalRun::finish() {
  UndoHistory history = TAVIX_TRY(readUndoHistory(records_));
  TAVIX_RETURN_IF_ERROR(checkRemovalStages());
  const EditJournal* last = history.Batches.empty() ? nullptr : &history.Batches.back();
  // An earlier attempt got as far as saving the history: only the clean-up is left.
  if (last != nullptr && last->ID == journal_.ID) return finishCleanup(last->ID);
  if (journal_.IsUndo()) {
    if (last == nullptr) return finishCleanup("");
    if (last->ID != journal_.UndoOf) return Error("the saved edit changed while finishing undo");
  }

  for (size_t i = 0; i < journal_.Files.size(); ++i) {
    JournalFile& file = journal_.Files[i];
    if (file.Create) {
      if (!ownsCreatedFile(i)) {
        if (journal_.IsUndo()) return Errorf("could not verify the restored file %q", file.Path);
        // The edit stands, but its creation can no longer be undone safely: drop the history.
        TAVIX_RETURN_IF_ERROR(records_.removeIfPresent(LatestName(records_)));
        return finishCleanup("");
      }
      auto current = readRetainedFile(root_, file.Path);
      if (!current.ok() || current->text != file.After ||
          OwnerWrite(current->mode) != OwnerWrite(file.Mode) || !ownsCreatedFile(i))
        return Errorf("%q changed before its undo record could be saved", file.Path);
      file.Identity = current->identity;
      if (JournalFile* earlier = linkedCreation(history, file)) earlier->Identity = file.Identity;
    } else if (file.trackedReplacement()) {
      TAVIX_RETURN_IF_ERROR(project::checkIdentity(root_, file, file.Path, file.After,
                                                   file.WrittenIdentity));
      if (JournalFile* earlier = linkedCreation(history, file))
        earlier->Identity = file.WrittenIdentity;
      file.PriorCreation.clear();
      file.PriorIdentity.clear();
      file.WrittenIdentity.clear();
    }
  }

  if (journal_.IsUndo()) {
    history.Batches.pop_back();
    // A repeated finish of this undo recognises its own ID on the new latest batch.
    if (!history.Batches.empty()) history.Batches.back().ID = journal_.ID;
  } else {
    history.Batches.push_back(journal_);
    if (history.Batches.size() > kMaxUndoBatches) history.Batches.erase(history.Batches.begin());
  }
  TAVIX_RETURN_IF_ERROR(saveUndoHistory(records_, history));
  return finishCleanup(history.Batches.empty() ? std::string() : history.Batches.back().ID);
}

// --- Undo -------------------------------------------------------------------------------------

Result<std::pair<EditJournal, size_t>> lastEdit(const EditRecords& records) {
  bool pending = TAVIX_TRY(records.Exists(records.RecordName()));
  if (pending) return NeedsRecoveryError();
  UndoHistory history = TAVIX_TRY(readUndoHistory(records));
  if (history.Batches.empty()) return Error("there is no saved edit to undo in this project");
  size_t count = history.Batches.size();
  return std::make_pair(std::move(history.Batches.back()), count);
}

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
