// Building reviews and their JSON form.
#include "cmd/desktop/review.h"

#include "internal/base/json_codec.h"
#include "internal/project/edits/diff.h"

namespace tavix::desktop {

namespace {

// The page reads these keys; members that are usually empty or false are left out.
constexpr auto kFileDiff = JsonRecord<FileDiff>(
    "FileDiff", JsonField("path", &FileDiff::path), JsonField("diff", &FileDiff::diff),
    JsonField("create", &FileDiff::create, kOmitEmpty),
    JsonField("remove", &FileDiff::remove, kOmitEmpty),
    JsonField("movePartner", &FileDiff::movePartner, kOmitEmpty),
    JsonField("selectionAfter", &FileDiff::selectionAfter, kOmitEmpty),
    JsonField("contextDiff", &FileDiff::contextDiff, kOmitEmpty));

// As with FileDiff, members that are usually empty, false or zero are omitted, so an ordinary edit
// review carries only id, summary, files and model.
constexpr auto kReview = JsonRecord<Review>(
    "Review", JsonField("id", &Review::id), JsonField("summary", &Review::summary),
    JsonField("files", &Review::files), JsonField("model", &Review::model),
    JsonField("requiredProfile", &Review::requiredProfile, kOmitEmpty),
    JsonField("failsWithoutEdit", &Review::failsWithoutEdit, kOmitEmpty),
    JsonField("readOnlyCount", &Review::readOnlyCount, kOmitEmpty),
    JsonField("undo", &Review::undo, kOmitEmpty));

}  // namespace

Json ToJson(const FileDiff& diff) { return kFileDiff.Write(diff); }

FileDiff fileDiff(std::string path, std::string_view before, std::string_view after, bool create,
                  bool remove, std::string movePartner, std::string selectionAfter) {
  FileDiff diff;
  // Both diffs are computed from path before it is moved into the result, so these two lines must
  // stay ahead of the move.
  diff.diff = project::FileDiff(path, before, after, create, remove);
  diff.contextDiff = project::ContextDiff(path, before, after, create, remove);
  diff.path = std::move(path);
  diff.create = create;
  diff.remove = remove;
  diff.movePartner = std::move(movePartner);
  diff.selectionAfter = std::move(selectionAfter);
  return diff;
}
Json ToJson(const Review& review) { return kReview.Write(review); }

// Builds one FileDiff per workspace change, in the plan's order, then moves plan, request and
// snapshots into the staged edit, where approval, verification and revision find them.
StagedEdit newStagedEdit(const std::string& id, std::vector<project::Snapshot> refs,
                         wire::Request request, project::EditPlan plan) {
  StagedEdit staged;
  staged.review.id = id;
  staged.review.summary = plan.summary;
  staged.review.model = request.model;
  // Read before request is moved below; two read-only references give 2, and zero is left out of
  // the JSON.
  staged.review.readOnlyCount = static_cast<int>(request.readOnlyReferences.size());
  for (const project::Change& change : plan.WorkspaceChanges()) {
    // Creation, removal, move partner and the shifted selection all come from the change itself.
    staged.review.files.push_back(fileDiff(change.Path(), change.before.content, change.after,
                                           change.CreatesFile(), change.RemovesFile(),
                                           change.MovePartner(), change.SelectionAfter()));
  }
  // The moves come last because summary, model and the changes above are read from plan and
  // request first.
  staged.plan = std::move(plan);
  staged.request = std::move(request);
  staged.refs = std::move(refs);
  return staged;
}

}  // namespace tavix::desktop
