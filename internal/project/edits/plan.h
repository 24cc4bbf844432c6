// Edit plans: what one approval does to the project — text changes and new files from a
// proposal, moves and removals typed by the user, and the read-only references relied on.
#pragma once

#include <string>
#include <optional>
#include <utility>
#include <vector>

#include "internal/base/result.h"
#include "internal/project/snapshot.h"
#include "internal/wire/source.h"

namespace tavix::project {

// One file's part of a plan. Plans and changes are values: operations return new ones.
struct Change {
  Snapshot before;      // always a whole file; for a creation: path, no content, mode to create
  std::string after;    // the whole text afterwards; empty for a removal
  bool create = false;
  bool remove = false;
  std::string partner;    // the other half of a move
  std::string identity;   // a removal's file identity when it was read
  std::string selection;  // the selection covering the changed lines afterwards, if any

  const std::string& Path() const { return before.path; }
  bool CreatesFile() const { return create; }
  bool RemovesFile() const { return remove; }
  const std::string& MovePartner() const { return partner; }
  const std::string& SelectionAfter() const { return selection; }
  std::pair<std::string, std::string> ReviewContents() const { return {before.content, after}; }
  // The unified diff of the change, "/dev/null" naming the missing side of a creation or removal.
  std::string Diff() const;
};

// A file move typed by the user.
struct FileMove {
  Snapshot source;       // path as typed, whole text, permission bits
  std::string target;    // the destination, normalised
  std::string identity;  // the source file's identity when it was read
};

struct EditPlan {
  std::string summary;
  std::vector<Change> changes;
  std::vector<FileMove> moves;
  std::vector<Change> removals;
  std::vector<wire::Source> readOnlyReferences;

  // The one list of file changes that review, transaction, verification and summaries use, or an
  // empty one when the combination is invalid (detail::workspaceChanges says why).
  std::vector<Change> WorkspaceChanges() const;
  // "Applied the approved changes to a.go, b.go."
  std::string AppliedSummary() const;

  // File operations (moves and removals).
  Status ValidateOperationTargets(const std::vector<Snapshot>& selected,
                                  const std::vector<std::string>& newFiles) const;
  std::string FileOperationInstructions() const;
  // The model's plan with these operations in place of its own; the error says why the
  // combination is invalid, and the caller must then refuse the result.
  std::pair<EditPlan, std::optional<Error>> CombineFileOperations(const EditPlan& operations) const;

  // A copy holding a copy of the references.
  EditPlan WithReadOnlyReferences(const std::vector<wire::Source>& references) const;
};

inline constexpr size_t kMaxWorkspaceChanges = 4;

}  // namespace tavix::project
