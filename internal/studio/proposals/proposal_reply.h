// The whole reply to an edit request, collected before it is parsed; shared by the proposal and
// the revision exchanges.
#pragma once

#include <string>

#include "internal/base/context.h"
#include "internal/base/result.h"
#include "internal/studio/connection.h"
#include "internal/wire/request.h"

namespace tavix::studio {

// No valid proposal comes near this: at most eight entries, each bounded by the selection limits,
// even with every character escaped. A longer reply is cut off rather than held.
inline constexpr size_t kMaxProposalReply = 4 << 20;

// Sends request and collects its reply; nothing reaches the page while it streams, queue phases
// still do, through ctx. A reply over kMaxProposalReply is not a valid edit.
Result<std::string> collectProposalReply(const Context& ctx, const Connection& connection,
                                         const wire::Request& request);

}  // namespace tavix::studio
