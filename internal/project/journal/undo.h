// Undoing the latest applied batch through the same transaction machinery as an edit.
#pragma once

#include <string>
#include <vector>

#include "internal/base/result.h"
#include "internal/platform/root.h"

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

}  // namespace tavix::project
