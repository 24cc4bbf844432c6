#include "internal/project/verify/verification_output.h"

#include <algorithm>

namespace tavix::project {
namespace {

bool continuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The head without a character cut at its end.
std::string_view wholeCharactersAtEnd(std::string_view text) {
  size_t end = text.size();
  size_t back = 0;
  while (back < 3 && end > back && continuationByte(text[end - 1 - back])) ++back;
  if (end > back) {
    unsigned char lead = static_cast<unsigned char>(text[end - 1 - back]);
    size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (length > back + 1) return text.substr(0, end - 1 - back);
  }
  return text;
}

// The tail from its first byte that begins a character.
std::string_view wholeCharactersAtStart(std::string_view text) {
  size_t start = 0;
  while (start < 3 && start < text.size() && continuationByte(text[start])) ++start;
  return text.substr(start);
}

}  // namespace

void verificationOutput::Write(std::string_view piece) {
  if (head_.size() < kHeadBytes) {
    size_t room = std::min(piece.size(), kHeadBytes - head_.size());
    head_.append(piece.substr(0, room));
    piece.remove_prefix(room);
  }
  tail_.append(piece);
  // Trimmed only once twice the tail has gathered, so each byte is moved at most once more.
  if (tail_.size() > 2 * kTailBytes) {
    size_t excess = tail_.size() - kTailBytes;
    tail_.erase(0, excess);
    dropped_ += excess;
  }
}

std::string verificationOutput::Text() const {
  if (!truncated()) return head_ + tail_;
  std::string_view head = wholeCharactersAtEnd(head_);
  std::string_view tail =
      wholeCharactersAtStart(std::string_view(tail_).substr(tail_.size() - kTailBytes));
  std::string text;
  text.reserve(head.size() + kVerificationTruncated.size() + tail.size());
  text.append(head).append(kVerificationTruncated).append(tail);
  return text;
}

}  // namespace tavix::project
