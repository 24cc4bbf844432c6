// Building reviews and their JSON form.
#include "cmd/desktop/review.h"

namespace tavix::desktop {

Json ToJson(const FileDiff& diff) {
  Json out = Json::object();
  out["path"] = diff.Path;
  out["diff"] = diff.Diff;
  if (diff.Create) out["create"] = true;
  if (diff.Remove) out["remove"] = true;
  if (!diff.MovePartner.empty()) out["movePartner"] = diff.MovePartner;
  if (!diff.SelectionAfter.empty()) out["selectionAfter"] = diff.SelectionAfter;
  return out;
}

Json ToJson(const Review& review) {
  Json out = Json::object();
  out["id"] = review.ID;
  out["summary"] = review.Summary;
  Json files = Json::array();
  for (const FileDiff& diff : review.Files) files.push_back(ToJson(diff));
  out["files"] = std::move(files);
  out["model"] = review.Model;
  if (!review.RequiredProfile.empty()) out["requiredProfile"] = review.RequiredProfile;
  if (review.ReadOnlyCount != 0) out["readOnlyCount"] = review.ReadOnlyCount;
  if (review.Undo) out["undo"] = true;
  return out;
}

StagedEdit newStagedEdit(const std::string& id, std::vector<project::Snapshot> refs,
                         wire::Request request, project::EditPlan plan) {
  StagedEdit staged;
  staged.review.ID = id;
  staged.review.Summary = plan.summary;
  staged.review.Model = request.model;
  staged.review.ReadOnlyCount = static_cast<int>(request.read_only_references.size());
  for (const project::Change& change : plan.WorkspaceChanges()) {
    staged.review.Files.push_back({change.Path(), change.Diff(), change.CreatesFile(),
                                   change.RemovesFile(), change.MovePartner(),
                                   change.SelectionAfter()});
  }
  staged.plan = std::move(plan);
  staged.request = std::move(request);
  staged.refs = std::move(refs);
  return staged;
}

}  // namespace tavix::desktop
