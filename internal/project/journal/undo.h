// The per-project undo history of applied batches, and undoing the latest one through the same
// transaction machinery as an edit.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "internal/base/result.h"
#include "internal/platform/root.h"
#include "internal/project/journal/edit_records.h"
#include "internal/project/journal/journal.h"

namespace tavix::project {

// One file of an undo preview.
struct UndoChange {
  std::string Path;
  std::string Diff;    // "--- /dev/null" for a file the undo creates, "+++ /dev/null" for one it removes
  std::string Before;  // the text now
  std::string After;   // the text after the undo
  bool Remove = false;
  bool Create = false;
  std::string MovePartner;
};

struct UndoPreview {
  std::string ID;     // the latest batch
  size_t Count = 0;   // saved batches
  std::vector<UndoChange> Changes;
};

// Shows what undoing the latest batch would do, refusing when a file no longer matches it.
Result<UndoPreview> PreviewUndo(const platform::Root& root);
// Undoes the latest batch, which must be the one with this ID.
Status Undo(const platform::Root& root, const std::string& id);

// History files beside the record: R".undo" (the latest batch, without creation links) and
// R".past-"ID (every batch, oldest first).
Result<UndoHistory> readUndoHistory(const EditRecords& records);
Status saveUndoHistory(const EditRecords& records, const UndoHistory& history);
// Removes every ".past-" file of this project except the one of keep (which may be empty).
Status pruneUndoHistory(const EditRecords& records, const std::string& keep);

// The batch that last created path and its entry; nothing when a later batch removed it.
struct CreationRef {
  std::string BatchID;
  JournalFile* Entry = nullptr;
};
std::optional<CreationRef> creation(UndoHistory& history, const std::string& path);
// The creation entry a linked entry points at.
JournalFile* linkedCreation(UndoHistory& history, const JournalFile& entry);

// Links the record's entries to the earlier creations of their files before it runs.
Status bindPriorCreations(const platform::Root& root, UndoHistory history, EditJournal& journal);

// The latest batch and the number of batches; refuses while a record exists.
Result<std::pair<EditJournal, size_t>> lastEdit(const EditRecords& records);

}  // namespace tavix::project
