// Repository instructions: the "AGENTS.md" files that apply to the selected files and the new
// files of an edit, from the folder's root down.
#pragma once

#include <string>
#include <vector>

#include "internal/base/result.h"
#include "internal/platform/root.h"
#include "internal/wire/source.h"

namespace tavix::project {

inline constexpr size_t kMaxGuidanceBytes = 4000;
inline constexpr size_t kMaxGuidanceFiles = 8;

Result<std::vector<wire::Source>> RepositoryGuidance(const platform::Root& root,
                                                     const std::vector<std::string>& selections,
                                                     const std::vector<std::string>& new_paths);

Status ValidateRepositoryGuidance(const std::vector<wire::Source>& sources);

}  // namespace tavix::project
