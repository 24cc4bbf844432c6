// Line diffs without context lines, as shown in the review of an edit.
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

// One block: the removed lines with "-", then the added lines with "+", each without its line
// ending; a line without a final line feed is followed by "\ No newline at end of file".
void writeDiffBlock(std::string& out, size_t line, const std::vector<std::string_view>& removed,
                    const std::vector<std::string_view>& added);

}  // namespace tavix::project
