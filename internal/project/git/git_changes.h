// What changed since the last commit: the changed files for the explorer, and the changed
// regions of those files as suggested line ranges.
#pragma once

#include <string>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/result.h"
#include "internal/platform/root.h"
#include "internal/project/reading/context_match.h"

namespace tavix::project {

// The changed files the explorer lists: existing regular files of at most 24,576 bytes.
Result<std::vector<std::string>> Changed(const Context& ctx, const platform::Root& root);

// The changed files too large to be taken whole whose lines can still be picked (over 24,576 and
// at most 524,288 bytes), which the explorer lists marked.
Result<std::vector<std::string>> ChangedOverWholeLimit(const Context& ctx, const platform::Root& root);

// The changed regions of the changed files as line ranges.
Result<ContextResult> ChangedContext(const Context& ctx, const platform::Root& root);

}  // namespace tavix::project
