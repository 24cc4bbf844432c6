// Line diffs of an edit: the record without context lines, and the view with a few around each change.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tavix::project {

// "--- path\n+++ path\n" followed by one "@@ from line N @@" block per changed run of lines.
std::string Diff(std::string_view path, std::string_view before, std::string_view after);

// Diff with the missing side of a creation or removal named "/dev/null" in the header.
std::string FileDiff(std::string_view path, std::string_view before, std::string_view after,
                     bool create, bool remove);

// The changes of FileDiff with up to `context` unchanged lines around each, in hunks headed
// "@@ -start,count +start,count @@" (a start of 0 with count 0 before the first line). Shown to
// the user beside the diff above, which stays the record of the change.
std::string ContextDiff(std::string_view path, std::string_view before, std::string_view after,
                        bool create, bool remove, size_t context = 3);

// One block: the removed lines with "-", then the added lines with "+", each without its line
// ending; a line without a final line feed is followed by "\ No newline at end of file".
void writeDiffBlock(std::string& out, size_t line, const std::vector<std::string_view>& removed,
                    const std::vector<std::string_view>& added);

}  // namespace tavix::project
