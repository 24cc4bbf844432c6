// Size limits shared by everything that reads project files for the model.
#pragma once

#include <cstddef>

namespace tavix::project {

// A whole-file selection, and any Source shared with the model.
inline constexpr size_t kMaxSourceBytes = 24576;
// A file that a line range is cut from, and any file read for comparison.
inline constexpr size_t kMaxCompareBytes = 524288;
// One line-range excerpt.
inline constexpr size_t kMaxExcerptBytes = 12288;
inline constexpr int kMaxExcerptLines = 160;
// Distinct files gathered for one request.
inline constexpr size_t kMaxSelectedFiles = 8;
// New files named by one request, and the length of each path.
inline constexpr size_t kMaxNewFiles = 4;
inline constexpr size_t kMaxNewPathBytes = 240;

}  // namespace tavix::project
