// The per-project undo history of applied batches, and the creation links between them. The
// transaction reads it before a run and finishes each run into it; undo reads its latest batch.
#pragma once

#include <optional>
#include <string>

#include "internal/base/result.h"
#include "internal/platform/root.h"
#include "internal/project/journal/edit_records.h"
#include "internal/project/journal/journal.h"

namespace tavix::project {

// History files beside the record: R".undo" (the latest batch, without creation links) and
// R".past-"ID (every batch, oldest first).
Result<UndoHistory> readUndoHistory(const EditRecords& records);
Status saveUndoHistory(const EditRecords& records, const UndoHistory& history);
// Removes every ".past-" file of this project except the one of keep (which may be empty).
Status pruneUndoHistory(const EditRecords& records, const std::string& keep);

// The batch that last created path and its entry; nothing when a later batch removed it.
struct CreationRef {
  std::string batchID;
  JournalFile* entry = nullptr;
};
std::optional<CreationRef> creation(UndoHistory& history, const std::string& path);
// The creation entry a linked entry points at.
JournalFile* linkedCreation(UndoHistory& history, const JournalFile& entry);

// Links the record's entries to the earlier creations of their files before it runs.
Status bindPriorCreations(const platform::Root& root, UndoHistory history, EditJournal& journal);

}  // namespace tavix::project
