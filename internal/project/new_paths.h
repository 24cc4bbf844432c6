// Paths of files that an edit is to create, and the folder's canonical path.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/platform/root.h"

namespace tavix::project {

// At most four approved paths of at most 240 bytes, without the characters < > " | ? * or
// bidirectional controls, and no two equal without regard to case.
Status ValidateNewPaths(const std::vector<std::string>& paths);

// Normalises typed paths, validates them and checks that each is missing under an existing
// real parent directory. Returns the normalised paths in the given order.
Result<std::vector<std::string>> NewTargets(const platform::Root& root,
                                            const std::vector<std::string>& paths);

// The path must not exist, and its parents must be real directories.
Status checkMissing(const platform::Root& root, std::string_view path);

// Every parent directory of the path below the root exists and is a directory, not a link.
Status checkParents(const platform::Root& root, std::string_view path);

// The absolute path the root was opened on, with every link resolved.
Result<std::string> CanonicalRoot(const platform::Root& root);

}  // namespace tavix::project
