// Plain-text rules shared by several features: forbidden characters, review text, clipping long
// replies, review findings, workbench notes and history, and Git diff review input.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/wire/request.h"

namespace tavix::wire {

// The text put where a clipped reply lost its middle: two line feeds on each side, 65 bytes.
inline constexpr std::string_view kClipMarker =
    "\n\n[Part of this previous reply was omitted to fit the context.]\n\n";

// Control characters other than line feed and tab, and the bidirectional controls.
bool IsForbiddenRune(char32_t rune);

// Valid UTF-8 without a forbidden character.
bool IsReviewText(std::string_view text);

// Returns text unchanged when it fits in limit bytes; otherwise its head and tail, cut on
// character boundaries, around the clipping marker, or the empty text when less than 32 bytes of
// room would remain beside the marker. The result never exceeds limit.
std::string ClipReply(std::string_view text, size_t limit);

// A Git review reply made into a finding: forbidden characters removed, invalid bytes replaced,
// trimmed and clipped to 2,048 bytes.
std::string ReviewFindingExcerpt(std::string_view reply);

// Folds CR LF into LF and trims; the result must be 1 to 2,048 bytes of review text.
Result<std::string> NormalizeReviewFinding(std::string_view text);

// Folds CR LF into LF and trims; the result must be at most 2,048 bytes of review text. Empty
// notes are valid.
Result<std::string> NormalizeWorkbenchNotes(std::string_view text);

// At most six complete exchanges, alternating user and assistant with no blank content, within
// 32 KiB of content.
Status ValidateWorkbenchHistory(const std::vector<Message>& messages);

// A diff starting with "--- " of at most 8,500 bytes of review text, and a focus (already
// trimmed) of at most 800 bytes of review text.
Status ValidateGitReview(std::string_view diff, std::string_view focus);

}  // namespace tavix::wire
