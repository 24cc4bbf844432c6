// Slash paths and temporary names, the same on every system; for the platform layer's own files.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "internal/base/result.h"

namespace tavix::platform::sys {

// Random lower-case hexadecimal digits for temporary names.
Result<std::string> RandomSuffix();

// The last element of a slash path and the part before it ("a/b/c" -> "a/b", "c").
std::pair<std::string, std::string> SplitParent(std::string_view path);

// Lexical clean-up of a slash path with the usual rules: repeated slashes, "." and ".."
// elements resolved; "" becomes ".".
std::string CleanPath(std::string_view path);

}  // namespace tavix::platform::sys
