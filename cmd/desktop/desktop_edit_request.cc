// The end of an Edit request: the model's proposal merged with the moves and removals the user
// typed, then staged for review or reported as making no change. Nothing is written here.
#include "cmd/desktop/desktop.h"
#include "cmd/desktop/stop_texts.h"
#include "internal/studio/proposals/proposals.h"

namespace tavix::desktop {

Result<Response> Desktop::proposeEdit(const Context& ctx, const studio::Connection& connection,
                                      const Generation& generation,
                                      const std::vector<project::Snapshot>& snapshots,
                                      const wire::Request& request,
                                      const project::EditPlan& operations) {
  auto proposal = Propose(ctx, connection, request, snapshots);
  if (ctx.Done()) return Error(kGenerationStopped);
  if (!proposal.ok()) return proposal.error();
  auto [plan, invalid] = proposal->CombineFileOperations(operations);
  if (invalid) return *invalid;

  Response response;
  if (!plan.WorkspaceChanges().empty()) {
    StagedEdit staged = newStagedEdit(generation.id, snapshots, request, std::move(plan));
    std::lock_guard lock(mu_);
    if (ctx.Done()) return Error(kGenerationStopped);
    response.review = staged.review;
    staged_ = std::move(staged);
    return response;
  }
  response.message = "The model proposed no file changes. " + plan.summary;
  std::lock_guard lock(mu_);
  if (ctx.Done()) return Error(kGenerationStopped);
  workbench_.Record(generation.prompt, response.message);
  return response;
}

}  // namespace tavix::desktop
