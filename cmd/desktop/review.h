// The staged edit and the review the page shows for it: a summary and one diff per file.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/json.h"
#include "internal/project/edits/plan.h"
#include "internal/project/snapshot.h"
#include "internal/wire/request.h"

namespace tavix::desktop {

struct FileDiff {
  std::string path;
  std::string diff;  // starts with its two file header lines
  bool create = false;
  bool remove = false;
  std::string movePartner;
  std::string selectionAfter;  // the selection pointing at the same text after the change
  std::string contextDiff;     // the same changes with unchanged lines around them, for the view
};
FileDiff fileDiff(std::string path, std::string_view before, std::string_view after, bool create,
                  bool remove, std::string movePartner, std::string selectionAfter);
Json ToJson(const FileDiff& diff);

struct Review {
  std::string id;  // the page's request id, or the batch an undo review reverts
  std::string summary;
  std::vector<FileDiff> files;
  std::string model;
  std::string requiredProfile;  // a verification profile that must pass before applying
  // The last comparison showed the unchanged project failing that profile with the same exit
  // code as the proposal, so the failure need not come from the edit: it may be applied anyway.
  bool failsWithoutEdit = false;
  int readOnlyCount = 0;
  bool undo = false;
};
Json ToJson(const Review& review);

// The last failed verification of a model-made edit, which a revision sends back to the model.
// Never shown to the page.
struct ReviewFailure {
  std::string profile;
  int exit = 0;          // non-zero
  bool compare = false;  // the failing run had a baseline
};

// At most one, held by the Desktop between proposal and approval.
struct StagedEdit {
  Review review;
  project::EditPlan plan;             // empty for an undo review
  wire::Request request;              // empty for typed file operations and undo
  std::vector<project::Snapshot> refs;  // the writable selections as read for the request
  std::optional<ReviewFailure> failure;  // what a revision starts from
};

StagedEdit newStagedEdit(const std::string& id, std::vector<project::Snapshot> refs,
                         wire::Request request, project::EditPlan plan);

}  // namespace tavix::desktop
