// The edit proposal and revision exchanges: a model's reply to an edit request parsed, matched
// and syntax-checked against the selections, on top of the Studio client that carries it.
#pragma once

#include <vector>

#include "internal/base/context.h"
#include "internal/base/result.h"
#include "internal/platform/root.h"
#include "internal/project/edits/plan.h"
#include "internal/project/revision/revision.h"
#include "internal/project/snapshot.h"
#include "internal/studio/connection.h"
#include "internal/wire/request.h"

namespace tavix::studio {

// Asks for an edit of the snapshots and turns the reply into a checked plan. For the routes
// "local" and "quality", a find text that did not match exactly once or a syntax error is sent
// back once with a repair instruction.
Result<project::EditPlan> Propose(const Context& ctx, const Connection& connection,
                                  const wire::Request& request,
                                  const std::vector<project::Snapshot>& snapshots);

// Sends a prepared revision and merges the answer into the pending plan: read-only references
// checked first, the reply collected whole (nothing streams to the page), no repair, the
// revised texts syntax-checked. Nothing on disk changes.
Result<project::EditPlan> Revise(const Context& ctx, const Connection& connection,
                                 const platform::Root& root, const project::EditRevision& revision);

}  // namespace tavix::studio
