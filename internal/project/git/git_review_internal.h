// The steps of the review preparation, shared with its tests: one file's diff under the size
// budget, and the pieces of the unified diff text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/context.h"
#include "internal/platform/root.h"

namespace tavix::project {

struct ReviewFileDiff {
  std::string diff;
  std::string fingerprint;  // empty when the file no longer exists
};

// One file's diff against its head blob (blob_id is empty for an entry that is not a regular
// file); nothing when it cannot be made.
std::optional<ReviewFileDiff> reviewFileDiff(const Context& ctx, const platform::Root& root,
                                             const std::string& path, const std::string& blob_id,
                                             bool in_head);

// A unified diff with 3 lines of context that stops as soon as it passes 8,500 bytes.
std::optional<std::string> unifiedReviewDiff(std::string_view old_name, std::string_view new_name,
                                             const std::vector<std::string>& old_lines,
                                             const std::vector<std::string>& new_lines);

// The range of a hunk header for 0-based lines [start, end): "start+1,count", or "start,0".
std::string reviewLineRange(size_t start, size_t end);

// Appends each line after the marker; a line without a line feed is followed by one and by
// "\ No newline at end of file".
void writeReviewLines(std::string& out, char marker, const std::vector<std::string>& lines,
                      size_t from, size_t to);

std::string contentSHA256(std::string_view text);

}  // namespace tavix::project
