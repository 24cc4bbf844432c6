// The Go check's parse with its time limit chosen by the caller.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "internal/project/edits/syntax.h"

namespace tavix::project::detail {

// goSyntax with a parse limit of limitMicros microseconds (0: none). A parse that reaches the
// limit gives no verdict.
std::optional<SyntaxError> goSyntaxWithin(std::string_view text, uint64_t limitMicros);

}  // namespace tavix::project::detail
