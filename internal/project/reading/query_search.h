// "Explore with model": the search queries a model proposed, run against the project locally.
#pragma once

#include <string>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/result.h"
#include "internal/platform/root.h"
#include "internal/project/reading/context_match.h"

namespace tavix::project {

// Each query is matched as a whole: a case-insensitive substring of a line, or the whole path or
// file name. Every query that matched is represented by its best file before further files fill
// the eight places. The result echoes the queries. No queries search nothing.
Result<ContextResult> SearchContextQueries(const Context& ctx, const platform::Root& root,
                                           const std::vector<std::string>& queries);

}  // namespace tavix::project
