#include "internal/wire/text_rules.h"

#include "internal/base/text.h"

namespace tavix::wire {
namespace {

constexpr size_t kMaxFindingBytes = 2048;
constexpr size_t kMaxNotesBytes = 2048;
constexpr size_t kMaxHistoryMessages = 12;
constexpr size_t kMaxHistoryBytes = 32768;
constexpr size_t kMaxDiffBytes = 8500;
constexpr size_t kMaxFocusBytes = 800;
// Below this much room a clipped reply would be mostly marker, so nothing is kept instead.
constexpr size_t kMinClipRoom = 32;

bool IsUtf8Continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

std::string FoldCRLF(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

}  // namespace

bool IsForbiddenRune(char32_t rune) {
  if (rune == '\n' || rune == '\t') return false;
  return IsControl(rune) || IsBidiControl(rune);
}

bool IsReviewText(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7F) return false;
      ++i;
      continue;
    }
    auto [rune, size] = DecodeRune(text.substr(i));
    // A lone invalid byte is refused; a well-formed U+FFFD is ordinary text.
    if (rune == kRuneError && size == 1) return false;
    if (IsForbiddenRune(rune)) return false;
    i += size;
  }
  return true;
}

std::string ClipReply(std::string_view text, size_t limit) {
  if (text.size() <= limit) return std::string(text);
  if (limit < kClipMarker.size() || limit - kClipMarker.size() < kMinClipRoom) return "";
  size_t room = limit - kClipMarker.size();
  // Head and tail both survive, and neither cut falls inside a UTF-8 sequence.
  size_t head = room / 2;
  while (head > 0 && IsUtf8Continuation(text[head])) --head;
  size_t tail_start = text.size() - (room - room / 2);
  while (tail_start < text.size() && IsUtf8Continuation(text[tail_start])) ++tail_start;
  std::string out;
  out.reserve(limit);
  out.append(text.substr(0, head));
  out.append(kClipMarker);
  out.append(text.substr(tail_start));
  return out;
}

std::string ReviewFindingExcerpt(std::string_view reply) {
  std::string kept;
  kept.reserve(reply.size());
  size_t i = 0;
  while (i < reply.size()) {
    auto [rune, size] = DecodeRune(reply.substr(i));
    // A model's reply is kept readable rather than refused: invalid bytes become U+FFFD and
    // controls are dropped.
    if (rune == kRuneError && size == 1) {
      AppendRune(kept, kRuneError);
    } else if (!IsForbiddenRune(rune)) {
      kept.append(reply.substr(i, size));
    }
    i += size;
  }
  return ClipReply(TrimSpace(kept), kMaxFindingBytes);
}

Result<std::string> NormalizeReviewFinding(std::string_view text) {
  // CRLF is folded before the limit, so text pasted from Windows is measured as it is kept.
  std::string folded = FoldCRLF(text);
  std::string_view trimmed = TrimSpace(folded);
  if (trimmed.empty() || trimmed.size() > kMaxFindingBytes || !IsReviewText(trimmed))
    return Error("enter a review finding in up to 2,048 UTF-8 bytes of plain text");
  return std::string(trimmed);
}

Result<std::string> NormalizeWorkbenchNotes(std::string_view text) {
  std::string folded = FoldCRLF(text);
  std::string_view trimmed = TrimSpace(folded);
  if (trimmed.size() > kMaxNotesBytes || !IsReviewText(trimmed))
    return Error("enter up to 2,048 bytes of plain workbench notes");
  return std::string(trimmed);
}

Status ValidateWorkbenchHistory(const std::vector<Message>& messages) {
  // Whole exchanges only: a question without its answer would read as the current prompt.
  if (messages.size() > kMaxHistoryMessages || messages.size() % 2 != 0)
    return Error("send up to six complete workbench exchanges");
  size_t total = 0;
  for (size_t i = 0; i < messages.size(); ++i) {
    const Message& message = messages[i];
    std::string_view want = i % 2 == 0 ? "user" : "assistant";
    if (message.role != want || TrimSpace(message.content).empty())
      return Error("workbench exchanges must alternate user and assistant messages");
    total += message.content.size();
  }
  if (total > kMaxHistoryBytes) return Error("keep workbench history within 32 KiB");
  return OkStatus();
}

Status ValidateGitReview(std::string_view diff, std::string_view focus) {
  if (!HasPrefix(diff, "--- ") || diff.size() > kMaxDiffBytes || !IsReviewText(diff))
    return Error("review a local Git diff of up to 8,500 UTF-8 bytes");
  if (focus.size() > kMaxFocusBytes || !IsReviewText(focus))
    return Error("keep the review focus within 800 UTF-8 bytes");
  return OkStatus();
}

}  // namespace tavix::wire
