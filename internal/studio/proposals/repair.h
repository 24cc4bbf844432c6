// The instructions sent with the one repair request of an edit proposal: what went wrong, and
// for a find text that did not match exactly once, the unique lines it could have meant.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/project/edits/proposal.h"
#include "internal/project/edits/syntax.h"
#include "internal/project/snapshot.h"

namespace tavix::studio {

// Most anchors offered for one failed match, and most occurrences examined to find them.
inline constexpr size_t kMaxRepairAnchors = 4;
inline constexpr size_t kMaxRepairOccurrences = 12;

std::string matchRepairInstruction(const project::EditMatchError& error,
                                   const std::vector<project::Snapshot>& snapshots);

// Texts that each occur exactly once in content and contain the match: the lines around its
// first occurrences, widened by one line where the lines alone repeat.
std::vector<std::string> repairMatchAnchors(std::string_view content, std::string_view match);

// text occurs in content, and never again after the start of its first occurrence.
bool soleMatch(std::string_view content, std::string_view text);

std::string syntaxRepairInstruction(const project::SyntaxError& error,
                                    const std::vector<project::Snapshot>& snapshots);

}  // namespace tavix::studio
