// Model-driven workspace exploration: a model turns the user's task into a few search queries,
// and the project is searched for them locally.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/result.h"
#include "internal/platform/root.h"
#include "internal/project/reading/context_match.h"
#include "internal/studio/connection.h"

namespace tavix::studio {

inline constexpr size_t kMaxSearchTaskBytes = 800;
inline constexpr size_t kMaxSearchPlanBytes = 3072;

// Asks the model for a search plan of the task, sending only the selected files and ranges
// (paths, in selection order) as context, then runs the plan's queries against the project.
// Ending ctx ends the model request or the local search. Changes nothing.
Result<project::ContextResult> ExploreWorkspace(const Context& ctx, const Connection& connection,
                                                const platform::Root& root,
                                                const std::string& model, std::string_view task,
                                                const std::vector<std::string>& paths);

}  // namespace tavix::studio
