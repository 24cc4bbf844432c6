// A reply kept while it streams in: only what clipping the whole reply would keep, its head and
// its tail, so a reply of any length costs a bounded amount of memory.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tavix::wire {

// The first and last `capacity` bytes of a text that grows at its end, and its length.
class TextEnds {
 public:
  explicit TextEnds(size_t capacity) : capacity_(capacity) {}

  void Append(std::string_view text);
  void Append(const TextEnds& other);
  void Clear();
  size_t size() const { return size_; }
  // The whole text when it holds at most `capacity` bytes; otherwise the head and the last
  // `capacity` bytes side by side, which a clip to at most `capacity` bytes cuts as the whole.
  std::string Joined() const;

 private:
  size_t capacity_;
  size_t size_ = 0;
  std::string head_;
  std::string tail_;  // at least the last min(size_, capacity_) bytes, at most twice as many
};

class ClippedReply {
 public:
  enum class Text {
    kAsSent,
    // As a review finding: forbidden characters removed and invalid bytes replaced by U+FFFD.
    kReviewText,
  };

  // Keeps enough to clip to any limit up to capacity bytes.
  explicit ClippedReply(size_t capacity, Text text = Text::kAsSent);

  void Append(std::string_view piece);

  // The reply received so far, trimmed of surrounding white space and clipped as ClipReply does,
  // exactly as if the whole reply had been kept. limit is at most the capacity.
  std::string Clip(size_t limit) const;

 private:
  void take(std::string_view text);  // whole characters only

  size_t capacity_;
  Text text_;
  TextEnds content_;  // from the first to the last character that is not white space
  TextEnds spaces_;   // white space after content_, part of it only once more text follows
  std::string carry_;  // the start of a character cut off at the end of the last piece
  std::string scratch_;
};

}  // namespace tavix::wire
