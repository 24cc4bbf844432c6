// Reading a model's search plan, shared with the tests.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"

namespace tavix::studio {

inline constexpr size_t kMaxPlanQueries = 4;
inline constexpr size_t kMaxPlanQueryBytes = 160;

// The queries of a reply holding exactly {"queries":[...]}, optionally in a json fence: trimmed,
// in order, without repeats that differ only in letter case. Any other reply fails with
// "the model did not return a valid search plan".
Result<std::vector<std::string>> decodeContextQueries(std::string_view reply);

}  // namespace tavix::studio
