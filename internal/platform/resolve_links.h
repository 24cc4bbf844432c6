// Resolving the links in a path.
#pragma once

#include <string>

#include "internal/base/result.h"

namespace tavix::platform {

// The absolute path of path with every link in it resolved and "." and ".." elements removed.
// Fails when an element is missing or a link cannot be read.
Result<std::string> ResolveLinks(const std::string& path);

}  // namespace tavix::platform
