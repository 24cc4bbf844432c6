// "Find context": line ranges of the project that match a task described in plain words.
#pragma once

#include <string_view>

#include "internal/base/context.h"
#include "internal/base/result.h"
#include "internal/platform/root.h"
#include "internal/project/reading/context_match.h"

namespace tavix::project {

inline constexpr size_t kMaxTaskBytes = 800;

Result<ContextResult> SuggestContext(const Context& ctx, const platform::Root& root,
                                     std::string_view task);

}  // namespace tavix::project
