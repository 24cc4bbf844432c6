// File moves and removals typed by the user: read and pinned when the request is made, told to
// the model, and combined with its proposal into one plan.
#pragma once

#include <string>
#include <vector>

#include "internal/base/result.h"
#include "internal/platform/root.h"
#include "internal/project/edits/plan.h"

namespace tavix::project {

inline constexpr size_t kMaxMoves = 2;

// Reads each "SOURCE:DESTINATION" move: the source as a retained file, the destination free.
Result<EditPlan> PrepareMoves(const platform::Root& root, const std::vector<std::string>& moves);
// Moves and removals together, at most four paths counting both ends of each move.
Result<EditPlan> PrepareFileOperations(const platform::Root& root,
                                       const std::vector<std::string>& moves,
                                       const std::vector<std::string>& removals);

// Trims, turns backslashes into "/" and removes one leading "./".
std::string NormalizeTypedPath(std::string_view path);

}  // namespace tavix::project
