#include "internal/project/verify/verification_output.h"

#include <gtest/gtest.h>

#include "internal/project/edits/references.h"

namespace tavix::project {
namespace {

// Bytes that differ from one position to the next, so a misplaced cut shows.
std::string Pattern(size_t size) {
  std::string text(size, '\0');
  for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
  return text;
}

std::string Captured(const std::string& text, size_t piece) {
  verificationOutput output;
  for (size_t at = 0; at < text.size(); at += piece) output.Write(std::string_view(text).substr(at, piece));
  return output.Text();
}

TEST(VerificationOutputTest, KeepsTheHeadAndTheTailAroundTheMarker) {
  const size_t head = verificationOutput::kHeadBytes;
  const size_t tail = verificationOutput::kTailBytes;
  ASSERT_EQ(head + tail, kMaxVerificationOutput);
  for (size_t size : {size_t{0}, size_t{100}, kMaxVerificationOutput, kMaxVerificationOutput + 1,
                      size_t{100000}, size_t{400000}}) {
    const std::string text = Pattern(size);
    const std::string expected =
        size <= kMaxVerificationOutput
            ? text
            : text.substr(0, head) + std::string(kVerificationTruncated) + text.substr(size - tail);
    // However the writes fall: byte by byte, in odd pieces, in pipe-sized pieces, all at once.
    for (size_t piece : {size_t{1}, size_t{4093}, size_t{65536}, size_t{1} << 20}) {
      if (piece == 1 && size > 100000) continue;
      EXPECT_EQ(Captured(text, piece), expected) << size << " in pieces of " << piece;
    }
  }
}

TEST(VerificationOutputTest, CutsOnlyBetweenCharacters) {
  // A three-byte character straddles each cut: the head ends before it, the tail starts after it.
  const size_t head = verificationOutput::kHeadBytes;
  const size_t tail = verificationOutput::kTailBytes;
  std::string text = std::string(head - 1, 'h') + "\xE2\x82\xAC" + std::string(20000, 'm');
  text += "\xE2\x82\xAC" + std::string(tail - 1, 't');
  const std::string kept = Captured(text, 1000);
  EXPECT_EQ(kept, std::string(head - 1, 'h') + std::string(kVerificationTruncated) +
                      std::string(tail - 1, 't'));
}

TEST(VerificationOutputTest, ALateFailureReachesTheFeedback) {
  // About 80 KB of passing tests, then the failure and the summary, as a runner prints them.
  std::string text;
  for (int i = 0; text.size() < 80000; ++i) text += "test_case_" + std::to_string(i) + " ... ok\n";
  text += "FAIL: test_late (tests.test_late.Late)\nAssertionError: 1 != 2\n\nFAILED (failures=1)\n";
  const std::string kept = Captured(text, 4096);
  EXPECT_NE(kept.find("AssertionError: 1 != 2"), std::string::npos);
  EXPECT_NE(kept.find("[Verification output truncated]"), std::string::npos);
  const std::string feedback = TestFeedback(kept);
  EXPECT_NE(feedback.find("FAIL: test_late"), std::string::npos) << feedback;
  EXPECT_TRUE(feedback.ends_with("FAILED (failures=1)")) << feedback;
}

}  // namespace
}  // namespace tavix::project
