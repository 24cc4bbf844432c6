/*
 * Checks the text rules against exact byte counts and exact error texts. The clipping tests use
 * limits on each side of the 32-byte room threshold, and the validator tests use inputs one byte
 * over each limit. Because the expected error strings are spelled out in full, any change to a
 * user-facing message must also be made here.
 */
#include <gtest/gtest.h>

#include "internal/wire/text_rules.h"

namespace tavix::wire {
namespace {

// Gives an empty string on success, so a single EXPECT_EQ checks both failure and wording.
std::string ErrorText(const Status& status) { return status.ok() ? "" : status.error().Message(); }

template <class T>
std::string ErrorText(const Result<T>& result) {
  return result.ok() ? "" : result.error().Message();
}

TEST(ClipReplyTest, KeepsHeadAndTailAroundMarker) {
  static_assert(kClipMarker.size() == 65);
  std::string text(1000, 'h');
  text += std::string(1000, 'm');
  text += std::string(1000, 't');
  std::string clipped = ClipReply(text, 2048);
  EXPECT_EQ(clipped.size(), 2048u);
  // Room is 2048 − 65 = 1983. The head gets 1983 / 2 = 991 bytes and the tail the other 992,
  // starting at 3000 − 992 = 2008, which is inside the 't' run.
  EXPECT_EQ(clipped, std::string(991, 'h') + std::string(kClipMarker) + std::string(992, 't'));

  EXPECT_EQ(ClipReply(text, 3000), text);
  // Below 65 the limit cannot even hold the marker, which is why 10 also gives the empty string.
  EXPECT_EQ(ClipReply(text, 96), "");   // room 31
  EXPECT_EQ(ClipReply(text, 97).size(), 97u);  // room 32
  EXPECT_EQ(ClipReply(text, 10), "");
}

TEST(ClipReplyTest, CutsOnCharacterBoundaries) {
  // Three-byte characters: the head shortens backwards and the tail forwards.
  std::string euro = "\xe2\x82\xac";
  std::string text;
  for (int i = 0; i < 100; ++i) text += euro;
  // The cuts fall at 18 and 282, which gives 18 + 65 + 18 = 101 bytes, four under the limit.
  std::string clipped = ClipReply(text, 65 + 40);  // room 40: head 20 → 18, tail 20 → 18
  EXPECT_EQ(clipped, text.substr(0, 18) + std::string(kClipMarker) + text.substr(text.size() - 18));
  EXPECT_LE(clipped.size(), 105u);
}

TEST(ReviewTextTest, ForbiddenCharacters) {
  EXPECT_TRUE(IsReviewText("tab\tand\nline feed, caf\xc3\xa9"));
  // Each string holds a carriage return, a control, a bidirectional control or a lone invalid
  // byte.
  const char* bad[] = {"cr\r", "\x7f", "\xc2\x85", "\xe2\x80\xae", "\xd8\x9c",
                       "\xe2\x81\xa6", "bad\xff"};
  for (const char* text : bad) EXPECT_FALSE(IsReviewText(text)) << text;
  // An explicit length is needed, since a C string would end at the NUL.
  EXPECT_FALSE(IsReviewText(std::string_view("a\0b", 3)));
}

TEST(ReviewFindingTest, ExcerptRemovesForbiddenCharactersAndClips) {
  // \x01, \r and the bidirectional control are dropped, and \xff becomes U+FFFD. The leading
  // spaces and the trailing spaces and line feed are trimmed away.
  EXPECT_EQ(ReviewFindingExcerpt("  \x01" "A\r\nB\xe2\x80\xae\xff  \n"), "A\nB\xef\xbf\xbd");
  std::string reply(3000, 'x');
  std::string excerpt = ReviewFindingExcerpt(reply);
  EXPECT_EQ(excerpt.size(), 2048u);
  // This is the same 991-byte head as the 3000-byte clip above.
  EXPECT_EQ(excerpt.substr(991, 65), kClipMarker);
}

TEST(ReviewFindingTest, Normalize) {
  auto ok = NormalizeReviewFinding("  line one\r\nline two\t \n");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, "line one\nline two");
  const std::string want = "enter a review finding in up to 2,048 UTF-8 bytes of plain text";
  // The CR LF folds to LF, and trimming then leaves nothing, so the empty case fails.
  EXPECT_EQ(ErrorText(NormalizeReviewFinding(" \r\n ")), want);
  EXPECT_EQ(ErrorText(NormalizeReviewFinding(std::string(2049, 'a'))), want);
  // A lone CR is not folded, because only CR LF pairs are, so it remains a forbidden control.
  EXPECT_EQ(ErrorText(NormalizeReviewFinding("a\rb")), want);
  EXPECT_TRUE(NormalizeReviewFinding(std::string(2048, 'a')).ok());
}

TEST(WorkbenchNotesTest, Normalize) {
  auto notes = NormalizeWorkbenchNotes("\tkeep\ttabs\r\nand lines\n");
  ASSERT_TRUE(notes.ok());
  EXPECT_EQ(*notes, "keep\ttabs\nand lines");
  // Unlike findings, blank notes trim to an empty string and are accepted.
  EXPECT_EQ(*NormalizeWorkbenchNotes("   "), "");
  const std::string want = "enter up to 2,048 bytes of plain workbench notes";
  for (std::string bad : {std::string("a\xe2\x80\xae"), std::string("a\rb"), std::string("a\0b", 3),
                          std::string(2049, 'n')}) {
    EXPECT_EQ(ErrorText(NormalizeWorkbenchNotes(bad)), want);
  }
}

TEST(WorkbenchHistoryTest, Rules) {
  auto exchanges = [](int n, size_t size) {
    std::vector<Message> out;
    for (int i = 0; i < n; ++i) {
      out.push_back({"user", std::string(size, 'q')});
      out.push_back({"assistant", std::string(size, 'a')});
    }
    return out;
  };
  EXPECT_TRUE(ValidateWorkbenchHistory({}).ok());
  // 32768 / 12 = 2730, giving 32,760 bytes in all.
  EXPECT_TRUE(ValidateWorkbenchHistory(exchanges(6, 32768 / 12)).ok());  // 12 × 2730 < 32 KiB
  auto full = exchanges(6, 2730);
  // The limit is checked with >, so the exact total of 32,768 passes and one more byte fails.
  full.back().content += std::string(32768 - 12 * 2730, 'a');  // exactly 32,768 bytes
  EXPECT_TRUE(ValidateWorkbenchHistory(full).ok());
  full.back().content += "a";
  EXPECT_EQ(ErrorText(ValidateWorkbenchHistory(full)), "keep workbench history within 32 KiB");

  const std::string count = "send up to six complete workbench exchanges";
  const std::string alternate = "workbench exchanges must alternate user and assistant messages";
  EXPECT_EQ(ErrorText(ValidateWorkbenchHistory(exchanges(7, 1))), count);
  auto odd = exchanges(2, 1);
  odd.pop_back();
  // Three messages fail the count check before any roles are looked at.
  EXPECT_EQ(ErrorText(ValidateWorkbenchHistory(odd)), count);
  auto swapped = exchanges(1, 1);
  std::swap(swapped[0], swapped[1]);
  EXPECT_EQ(ErrorText(ValidateWorkbenchHistory(swapped)), alternate);
  auto blank = exchanges(2, 1);
  // Whitespace-only content counts as blank and is reported as an alternation error.
  blank[3].content = "   ";
  EXPECT_EQ(ErrorText(ValidateWorkbenchHistory(blank)), alternate);
}

TEST(GitReviewTest, DiffAndFocusRules) {
  std::string diff = "--- a/x.go\n+++ b/x.go\n";
  // The diff is padded to exactly 8,500 bytes.
  diff += std::string(8500 - diff.size(), '+');
  EXPECT_TRUE(ValidateGitReview(diff, "").ok());
  const std::string bad_diff = "review a local Git diff of up to 8,500 UTF-8 bytes";
  EXPECT_EQ(ErrorText(ValidateGitReview(diff + "+", "")), bad_diff);
  // The diff starts with "diff --git" rather than "--- ".
  EXPECT_EQ(ErrorText(ValidateGitReview("diff --git a/x b/x\n--- a/x\n", "")), bad_diff);
  // ValidateGitReview does not fold CR LF, so the CR is refused.
  EXPECT_EQ(ErrorText(ValidateGitReview("--- a\r\n", "")), bad_diff);
  const std::string bad_focus = "keep the review focus within 800 UTF-8 bytes";
  EXPECT_EQ(ErrorText(ValidateGitReview("--- a\n", std::string(801, 'f'))), bad_focus);
  EXPECT_EQ(ErrorText(ValidateGitReview("--- a\n", "\xe2\x80\x8f")), bad_focus);
  EXPECT_EQ(ErrorText(ValidateGitReview("x", std::string(801, 'f'))), bad_diff);  // diff first
  EXPECT_TRUE(ValidateGitReview("--- a\n", std::string(800, 'f')).ok());
}

}  // namespace
}  // namespace tavix::wire
