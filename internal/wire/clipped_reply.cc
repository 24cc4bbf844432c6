#include "internal/wire/clipped_reply.h"

#include <algorithm>

#include "internal/base/text.h"
#include "internal/wire/text_rules.h"

namespace tavix::wire {
namespace {

// Where a character starts that the text's last bytes leave unfinished; text.size() if none.
size_t UnfinishedCharacter(std::string_view text) {
  const size_t n = text.size();
  for (size_t back = 1; back <= 3 && back <= n; ++back) {
    auto c = static_cast<unsigned char>(text[n - back]);
    if ((c & 0xC0) == 0x80) continue;
    size_t needs = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    return needs > back ? n - back : n;
  }
  return n;
}

// The review-text form of whole characters, as ReviewFindingExcerpt makes it.
void AppendReviewText(std::string_view text, std::string& out) {
  size_t i = 0;
  while (i < text.size()) {
    size_t run = i;
    while (run < text.size() && ((text[run] >= 0x20 && text[run] < 0x7F) || text[run] == '\n' ||
                                 text[run] == '\t'))
      ++run;
    out.append(text.substr(i, run - i));
    i = run;
    if (i == text.size()) break;
    auto [rune, size] = DecodeRune(text.substr(i));
    if (rune == kRuneError && size == 1) {
      AppendRune(out, kRuneError);
    } else if (!IsForbiddenRune(rune)) {
      out.append(text.substr(i, size));
    }
    i += size;
  }
}

}  // namespace

void TextEnds::Append(std::string_view text) {
  if (head_.size() < capacity_) head_.append(text.substr(0, capacity_ - head_.size()));
  if (text.size() >= capacity_) {
    tail_.assign(text.substr(text.size() - capacity_));
  } else {
    tail_.append(text);
    if (tail_.size() > 2 * capacity_) tail_.erase(0, tail_.size() - capacity_);
  }
  size_ += text.size();
}

void TextEnds::Append(const TextEnds& other) {
  if (other.size_ <= capacity_) {
    Append(other.head_);  // the whole of it
    return;
  }
  if (head_.size() < capacity_) head_.append(other.head_, 0, capacity_ - head_.size());
  tail_.assign(other.tail_, other.tail_.size() - capacity_);
  size_ += other.size_;
}

void TextEnds::Clear() {
  size_ = 0;
  head_.clear();
  tail_.clear();
}

std::string TextEnds::Joined() const {
  if (size_ <= capacity_) return head_;
  return head_ + tail_.substr(tail_.size() - capacity_);
}

ClippedReply::ClippedReply(size_t capacity, Text text)
    : capacity_(capacity), text_(text), content_(capacity), spaces_(capacity) {}

void ClippedReply::Append(std::string_view piece) {
  std::string joined;
  if (!carry_.empty()) {
    joined = carry_ + std::string(piece);
    piece = joined;
  }
  size_t whole = UnfinishedCharacter(piece);
  std::string carry(piece.substr(whole));
  take(piece.substr(0, whole));
  carry_ = std::move(carry);
}

void ClippedReply::take(std::string_view text) {
  if (text_ == Text::kReviewText) {
    scratch_.clear();
    AppendReviewText(text, scratch_);
    text = scratch_;
  }
  // Trimming the piece on its own finds where its white space begins and ends: it holds whole
  // characters, so they are read as in the whole reply.
  std::string_view trimmed = TrimSpace(text);
  if (trimmed.empty()) {
    if (content_.size() > 0) spaces_.Append(text);
    return;
  }
  const size_t start = content_.size() > 0 ? 0 : trimmed.data() - text.data();
  const size_t end = trimmed.data() - text.data() + trimmed.size();
  content_.Append(spaces_);
  spaces_.Clear();
  content_.Append(text.substr(start, end - start));
  spaces_.Append(text.substr(end));
}

std::string ClippedReply::Clip(size_t limit) const {
  limit = std::min(limit, capacity_);
  if (carry_.empty()) return ClipReply(content_.Joined(), limit);
  // What is left of an unfinished character at the end is read as it stands.
  ClippedReply ended = *this;
  ended.carry_.clear();
  ended.take(carry_);
  return ClipReply(ended.content_.Joined(), limit);
}

}  // namespace tavix::wire
