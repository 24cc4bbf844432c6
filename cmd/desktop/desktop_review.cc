// Finishing a staged edit (apply, undo or discard), staging typed file operations and the undo
// of the last batch, and recovering an interrupted edit. Each call holds mu_ throughout, file
// writes included, so the project and its edit records are never touched by two calls at once.
#include "cmd/desktop/desktop.h"
#include "internal/base/format.h"
#include "internal/project/edits/fileops.h"
#include "internal/project/journal/transaction.h"
#include "internal/project/journal/undo.h"

namespace tavix::desktop {

Status Desktop::FinishReview(std::string id, bool approve) {
  return finishReview(id, approve, false);
}

Status Desktop::ApplyReviewAnyway(std::string id) { return finishReview(id, true, true); }

// `anyway` lifts the required suite only when the last comparison showed the unchanged project
// failing it the same way.
Status Desktop::finishReview(const std::string& id, bool approve, bool anyway) {
  std::lock_guard lock(mu_);
  if (cancel_ || !root_ || !staged_ || staged_->review.id != id)
    return Error("this review is no longer available");
  const Review& review = staged_->review;
  if (anyway && (review.requiredProfile.empty() || !review.failsWithoutEdit))
    return Error("apply anyway only after a comparison shows the unchanged project failing the same way");
  if (approve && !anyway && !review.requiredProfile.empty())
    return Error("the proposal must pass the failed verification suite before applying");
  // From here the staged edit is gone, whatever follows.
  StagedEdit staged = std::move(*staged_);
  staged_.reset();

  if (staged.review.undo) {
    if (!approve) return OkStatus();
    TAVIX_RETURN_IF_ERROR(project::Undo(*root_, id));
    workbench_.Record("Undo the last approved edit.",
                      "Restored the files affected by the last approved edit.");
    return OkStatus();
  }
  if (approve) {
    TAVIX_RETURN_IF_ERROR(project::Apply(*root_, staged.plan));
    workbench_.Record(staged.request.prompt, staged.plan.AppliedSummary());
    return OkStatus();
  }
  workbench_.Record(staged.request.prompt,
                    "The user declined the proposed edits. The files were left unchanged.");
  return OkStatus();
}

Result<Review> Desktop::PrepareUndo() {
  std::lock_guard lock(mu_);
  if (!root_ || hasPendingWork())
    return Error("open a project and finish any pending review before undoing an edit");
  project::UndoPreview preview = TAVIX_TRY(project::PreviewUndo(*root_));
  Review review;
  review.id = preview.id;
  review.summary = preview.count > 1
                       ? Format("Review the latest of %d saved edit batches.", preview.count)
                       : std::string("Review the changes that will be undone.");
  review.undo = true;
  for (const project::UndoChange& change : preview.changes) {
    review.files.push_back(fileDiff(change.path, change.before, change.after, change.create,
                                    change.remove, change.movePartner, ""));
  }
  staged_ = StagedEdit{review, {}, {}, {}};
  return review;
}

Result<Review> Desktop::StageFileOperations(std::string id, std::vector<std::string> moves,
                                            std::vector<std::string> removals) {
  std::lock_guard lock(mu_);
  if (!root_ || hasPendingWork() || id.empty() || id.size() > 40 ||
      (moves.empty() && removals.empty()))
    return Error("open a project and finish any pending work before reviewing file operations");
  project::EditPlan plan = TAVIX_TRY(project::PrepareFileOperations(*root_, moves, removals));
  staged_ = newStagedEdit(id, {}, {}, std::move(plan));
  return staged_->review;
}

Result<Review> Desktop::StageMoves(std::string id, std::vector<std::string> moves) {
  return StageFileOperations(std::move(id), std::move(moves), {});
}

Result<std::string> Desktop::RecoverEdit() {
  std::lock_guard lock(mu_);
  if (!root_ || hasPendingWork())
    return Error("open a project and finish any pending review before recovering an edit");
  return project::Recover(*root_);
}

}  // namespace tavix::desktop
