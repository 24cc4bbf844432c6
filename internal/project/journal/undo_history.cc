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

// Keeps only the owner write bit, so mode comparisons ignore every other bit: 0644 and 0600 both
// give 0200, and 0444 gives 0.
uint32_t OwnerWrite(uint32_t mode) { return mode & 0200; }

std::string LatestName(const EditRecords& records) { return records.RecordName() + ".undo"; }

// The full history is named by the ID of its latest batch, so a newer history is written to a new
// file and never overwrites the one the current latest-batch file points at.
std::string PastName(const EditRecords& records, const std::string& id) {
  return records.RecordName() + ".past-" + id;
}

// The history as stored beside the latest batch, or that batch alone when the file is gone.
Result<UndoHistory> ReadPast(const EditRecords& records, const EditJournal& latest) {
  const std::string name = PastName(records, latest.id);
  auto value = records.readRecord(name, kUndoHistoryReadLimit);
  if (!value.ok()) {
    // A missing history file is not an error. The latest batch alone forms a one-batch history,
    // which is why undo still works after the past files are deleted.
    if (platform::IsNotExist(value.error())) return UndoHistory{{latest}};
    return value.error();
  }
  auto history = DecodeUndoHistory(*value);
  // A damaged history file is reported by its path, not by the decode error.
  if (!history.ok()) return Errorf("could not read edit records at %s", records.PathOf(name));
  return history;
}

}  // namespace

Result<UndoHistory> readUndoHistory(const EditRecords& records) {
  auto latest = records.readJournal(LatestName(records));
  if (!latest.ok()) {
    if (platform::IsNotExist(latest.error())) return UndoHistory{};
    return latest.error();
  }
  // The latest-batch file must hold an applied edit, never an undo journal.
  if (latest->IsUndo()) return Error("the saved undo record is invalid");
  UndoHistory history = TAVIX_TRY(ReadPast(records, *latest));
  // The latest file is saved without creation links, so the last stored batch is compared after
  // dropping its links. The history must also hold between one batch and kMaxUndoBatches.
  if (history.batches.empty() || history.batches.size() > kMaxUndoBatches ||
      !(history.batches.back().WithoutLinks() == *latest))
    return Error("the saved undo history does not match its latest edit");
  for (size_t i = 0; i < history.batches.size(); ++i) {
    const EditJournal& batch = history.batches[i];
    bool repeated = false;
    // A quadratic scan for a repeated ID is enough here, because the size was just bounded by
    // kMaxUndoBatches.
    for (size_t j = 0; j < i; ++j) repeated = repeated || history.batches[j].id == batch.id;
    if (batch.IsUndo() || repeated || !batch.validate().ok())
      return Error("the saved undo history is invalid");
  }
  return history;
}

Status saveUndoHistory(const EditRecords& records, const UndoHistory& history) {
  // Removing the latest-batch file leaves nothing for readUndoHistory to find, which it then reads
  // as an empty history.
  if (history.batches.empty()) return records.removeIfPresent(LatestName(records));
  const EditJournal& last = history.batches.back();
  // The full history first, so that the latest-batch file never names a history that is missing.
  TAVIX_RETURN_IF_ERROR(records.saveRecord(PastName(records, last.id), ToJson(history)));
  // If the run stops between the two saves, the old latest-batch file still names its own history
  // file, which is still present.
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
    // Names whose suffix is not a journal ID are left alone. keep is the history that the current
    // latest file names.
    if (!IsJournalID(id) || id == keep) continue;
    // An outdated history file that comes back after a power loss is pruned the next time.
    TAVIX_RETURN_IF_ERROR(records.removeIfPresent(name, /*durable=*/false));
  }
  return OkStatus();
}

std::optional<CreationRef> creation(UndoHistory& history, const std::string& path) {
  // Walks from the newest batch back, so the first create or remove entry for the path decides. A
  // later removal hides an earlier creation.
  for (auto batch = history.batches.rbegin(); batch != history.batches.rend(); ++batch) {
    for (JournalFile& file : batch->files) {
      if (!SamePath(file.path, path) || !(file.create || file.remove)) continue;
      if (file.remove) return std::nullopt;
      // The pointer points into history and is valid only while its batches are not changed.
      return CreationRef{batch->id, &file};
    }
  }
  return std::nullopt;
}

JournalFile* linkedCreation(UndoHistory& history, const JournalFile& entry) {
  for (EditJournal& batch : history.batches) {
    // Only the batch whose ID the entry names is searched. If that batch holds no matching
    // creation, the search stops there with nullptr and does not try other batches.
    if (batch.id != entry.priorCreation) continue;
    for (JournalFile& file : batch.files) {
      if (file.create && SamePath(file.path, entry.path) && file.identity == entry.priorIdentity)
        return &file;
    }
    return nullptr;
  }
  return nullptr;
}

// history is taken by value, so the entries that creation and linkedCreation find here point into
// this copy.
Status bindPriorCreations(const platform::Root& root, UndoHistory history, EditJournal& journal) {
  for (JournalFile& file : journal.files) {
    if (file.create) {
      // A created file keeps its link only while linkedCreation still finds the linked creation in
      // this history. Otherwise both link fields are cleared.
      if (!file.priorCreation.empty() && linkedCreation(history, file) == nullptr) {
        file.priorCreation.clear();
        file.priorIdentity.clear();
      }
      continue;
    }
    // Removals in an undo journal are skipped. Every other entry looks for the newest creation of
    // its path.
    if (file.remove && journal.IsUndo()) continue;
    auto created = creation(history, file.path);
    if (!created || created->entry->identity.empty()) continue;
    RetainedFile current = TAVIX_TRY(readRetainedFile(root, file.path));
    // The link is made only when the file on disk is still what this entry expects: same text,
    // same owner write bit, and the identity recorded by the creation. A file that was removed and
    // rewritten with the same text has a different identity, so it gets no link.
    if (current.text == file.before && OwnerWrite(current.mode) == OwnerWrite(file.mode) &&
        current.identity == created->entry->identity) {
      file.priorCreation = created->batchID;
      file.priorIdentity = current.identity;
    }
  }
  return OkStatus();
}

}  // namespace tavix::project
