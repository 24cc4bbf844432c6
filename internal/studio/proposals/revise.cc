// The revision exchange: a failed test of a staged edit sent back to the model, and its answer
// merged into the pending plan.
#include "internal/studio/proposals/proposals.h"

#include "internal/project/edits/references.h"
#include "internal/project/edits/syntax.h"
#include "internal/project/revision/revision.h"
#include "internal/studio/connection.h"
#include "internal/studio/proposals/proposal_reply.h"

namespace tavix::studio {

Result<project::EditPlan> Revise(const Context& ctx, const Connection& connection,
                                 const platform::Root& root, const project::EditRevision& revision) {
  const wire::Request& request = revision.Request();
  TAVIX_RETURN_IF_ERROR(project::CheckReadOnlyReferences(root, request.readOnlyReferences));
  std::string reply = TAVIX_TRY(collectProposalReply(ctx, connection, request));
  project::EditPlan plan = TAVIX_TRY(revision.Proposal(reply));
  TAVIX_RETURN_IF_ERROR(project::CheckSyntax(ctx, plan));
  return plan.WithReadOnlyReferences(request.readOnlyReferences);
}

}  // namespace tavix::studio
