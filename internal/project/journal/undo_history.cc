// The undo history files and the creation links between batches.
#include "internal/project/journal/undo_history_internal.h"

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/platform/file.h"
#include "internal/project/journal/fault_points.h"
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

}  // namespace tavix::project
