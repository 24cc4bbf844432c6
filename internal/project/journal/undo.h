// Undoing the latest applied batch through the same transaction machinery as an edit.
#pragma once

#include <string>
#include <vector>

#include "internal/base/result.h"
#include "internal/platform/root.h"

namespace tavix::project {

// One file of an undo preview.
struct UndoChange {
  std::string path;
  std::string diff;    // "--- /dev/null" for a file the undo creates, "+++ /dev/null" for one it removes
  std::string before;  // the text now
  std::string after;   // the text after the undo
  bool remove = false;
  bool create = false;
  std::string movePartner;
};

struct UndoPreview {
  std::string id;     // the latest batch
  size_t count = 0;   // saved batches
  std::vector<UndoChange> changes;
};

// Shows what undoing the latest batch would do, refusing when a file no longer matches it.
Result<UndoPreview> PreviewUndo(const platform::Root& root);
// Undoes the latest batch, which must be the one with this ID.
Status Undo(const platform::Root& root, const std::string& id);

}  // namespace tavix::project
