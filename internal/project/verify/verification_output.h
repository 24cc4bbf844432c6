// The captured output of one docker run: standard output and error together, in arrival order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tavix::project {

// Output kept per docker run, marker excluded.
inline constexpr size_t kMaxVerificationOutput = 49152;
inline constexpr std::string_view kVerificationTruncated = "\n[Verification output truncated]\n";

// Keeps the head and the tail of a long output, with the marker between: test runners print
// their failures and their summary last, so the tail is what the user and the model must see.
// A write always succeeds whatever its size, so the child writing is never disturbed; memory
// stays bounded however much arrives. Pieces can be handed on as they arrive (Write is the only
// way in), and Text can be read at any time.
class verificationOutput {
 public:
  static constexpr size_t kHeadBytes = 16384;
  static constexpr size_t kTailBytes = kMaxVerificationOutput - kHeadBytes;

  void Write(std::string_view piece);
  // Whether bytes between the head and the tail were dropped.
  bool truncated() const { return dropped_ > 0 || tail_.size() > kTailBytes; }
  // The kept bytes; when truncated, the head and the tail with the marker between, each cut at a
  // UTF-8 character boundary.
  std::string Text() const;

 private:
  std::string head_;
  std::string tail_;  // everything after the head, trimmed to its last kTailBytes from time to time
  uint64_t dropped_ = 0;
};

}  // namespace tavix::project
