// Plan steps shared by the file operations and the transaction.
#pragma once

#include <vector>

#include "internal/base/result.h"
#include "internal/project/edits/plan.h"

namespace tavix::project::detail {

// The one list of file changes that review, transaction, verification and summaries use: the
// remaining text changes, each move's destination and source, then the removals; or the error
// that makes the combination invalid.
Result<std::vector<Change>> workspaceChanges(const EditPlan& plan);

}  // namespace tavix::project::detail
