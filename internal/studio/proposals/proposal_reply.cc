// Collecting the reply to an edit request, under the reply limit.
#include "internal/studio/proposals/proposal_reply.h"

#include "internal/studio/collect_reply.h"

namespace tavix::studio {

Result<std::string> collectProposalReply(const Context& ctx, const Connection& connection,
                                         const wire::Request& request) {
  return CollectReply(ctx, connection, request, kMaxProposalReply,
                      Error("the model did not return a valid edit. Try a smaller change"));
}

}  // namespace tavix::studio
