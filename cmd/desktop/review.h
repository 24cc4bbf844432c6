// The staged edit and the review the page shows for it: a summary and one diff per file.
#pragma once

#include <string>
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
};
Json ToJson(const FileDiff& diff);

struct Review {
  std::string id;  // the page's request id, or the batch an undo review reverts
  std::string summary;
  std::vector<FileDiff> files;
  std::string model;
  std::string requiredProfile;  // a verification profile that must pass before applying
  int readOnlyCount = 0;
  bool undo = false;
};
Json ToJson(const Review& review);

// At most one, held by the Desktop between proposal and approval.
struct StagedEdit {
  Review review;
  project::EditPlan plan;             // empty for an undo review
  wire::Request request;              // empty for typed file operations and undo
  std::vector<project::Snapshot> refs;  // the writable selections as read for the request
};

StagedEdit newStagedEdit(const std::string& id, std::vector<project::Snapshot> refs,
                         wire::Request request, project::EditPlan plan);

}  // namespace tavix::desktop
