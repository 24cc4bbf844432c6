/*
 * Tests the review preparation at two levels. The diff text is checked directly through
 * unifiedReviewDiff, reviewLineRange and writeReviewLines, with Diff turning a refusal into
 * "<failed>". The full path runs PrepareGitReview against a repository that the fixture commits
 * with three files. The follow-up tests feed review targets into PrepareEdit and the JSON codecs
 * and check both accepted and refused requests.
 */
#include "internal/project/git/git_review.h"

#include <gtest/gtest.h>

#include "internal/project/git/git_changes_internal.h"
#include "internal/project/git/git_review_internal.h"
#include "internal/project/testing/test_tree.h"

namespace tavix::project {
namespace {

using testing::Lines;
using testing::TestTree;

Context Bg() { return Context::Background(); }

// Both texts go through gitTextLines, as in reviewFileDiff, so CR LF handling matches the real
// path.
std::string Diff(std::string_view old_name, std::string_view new_name, std::string_view a,
                 std::string_view b) {
  auto out = unifiedReviewDiff(old_name, new_name, gitTextLines(a), gitTextLines(b));
  return out ? *out : "<failed>";
}

TEST(ReviewDiffTest, RangesAndMissingLineFeeds) {
  // A range with nothing in it prints the line before it and a count of 0.
  EXPECT_EQ(reviewLineRange(0, 0), "0,0");
  EXPECT_EQ(reviewLineRange(4, 5), "5,1");
  EXPECT_EQ(reviewLineRange(0, 3), "1,3");
  std::string out;
  writeReviewLines(out, '+', {"a\n", "b"}, 0, 2);
  EXPECT_EQ(out, "+a\n+b\n\\ No newline at end of file\n");
  // Both sides lack a final line feed, so each of them is followed by the no-newline note.
  EXPECT_EQ(Diff("a/t", "b/t", "x\ny", "x\nz"),
            "--- a/t\n+++ b/t\n@@ -1,2 +1,2 @@\n x\n-y\n\\ No newline at end of file\n+z\n"
            "\\ No newline at end of file\n");
}

TEST(ReviewDiffTest, HunksWithThreeLinesOfContext) {
  std::string far = Lines(1, 9) + "ten\n" + Lines(11, 29) + "thirty\n" + Lines(31, 40);
  EXPECT_EQ(Diff("a/f", "b/f", Lines(1, 40), far),
            "--- a/f\n+++ b/f\n"
            "@@ -7,7 +7,7 @@\n line 7\n line 8\n line 9\n-line 10\n+ten\n line 11\n line 12\n line 13\n"
            "@@ -27,7 +27,7 @@\n line 27\n line 28\n line 29\n-line 30\n+thirty\n line 31\n line 32\n"
            " line 33\n");
  std::string near = Lines(1, 9) + "ten\n" + Lines(11, 16) + "seventeen\n" + Lines(18, 40);
  std::string one = Diff("a/f", "b/f", Lines(1, 40), near);
  EXPECT_EQ(one.find("@@ -7,14 +7,14 @@\n"), one.find("@@"));
  EXPECT_EQ(one.rfind("@@ "), one.find("@@ "));
}

TEST(ReviewDiffTest, AddedRemovedAndEmptyFiles) {
  // An added file counts its old range as 0,0, and a deleted file its new range.
  EXPECT_EQ(Diff("/dev/null", "b/n.txt", "", "a\nb\n"),
            "--- /dev/null\n+++ b/n.txt\n@@ -0,0 +1,2 @@\n+a\n+b\n");
  EXPECT_EQ(Diff("a/d.txt", "/dev/null", "a\nb\nc\n", ""),
            "--- a/d.txt\n+++ /dev/null\n@@ -1,3 +0,0 @@\n-a\n-b\n-c\n");
  // An empty new file gives its header and no hunk.
  EXPECT_EQ(Diff("/dev/null", "b/e.txt", "", ""), "--- /dev/null\n+++ b/e.txt\n");
  // Line endings alone give an empty diff.
  EXPECT_EQ(Diff("a/c.txt", "b/c.txt", "a\r\nb\r\n", "a\nb\n"), "");
  std::string huge;
  for (int i = 0; i < 600; ++i) huge += "line number " + std::to_string(i) + " with some text\n";
  // 600 lines of about 30 bytes pass the 8,500-byte budget, so no diff comes back.
  EXPECT_EQ(Diff("a/h", "b/h", "", huge), "<failed>");  // passes the 8,500-byte budget
}

class GitReviewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tree_.GitInit();
    tree_.Write("src/app.go", Lines(1, 30));
    tree_.Write("gone.txt", Lines(1, 4));
    // Committed with LF line endings, so that the test can later change only the endings.
    tree_.Write("crlf.txt", "a\nb\n");
    tree_.Commit();
    root_ = tree_.OpenRoot();
  }
  TestTree tree_;
  std::unique_ptr<platform::Root> root_;
};

TEST(GitReviewJsonTest, FollowUpsRoundTripAndRefuseOtherShapes) {
  const std::string sha(64, 'a');
  GitReviewFollowUp follow{{{"src/a.go", sha}}, "Fix it."};
  Json json = ToJson(follow);
  EXPECT_EQ(EncodeJson(json),
            R"({"targets":[{"path":"src/a.go","sha256":")" + sha + R"("}],"finding":"Fix it."})");
  GitReviewFollowUp back;
  ASSERT_TRUE(FromJson(json, back).ok());
  EXPECT_EQ(back.targets, follow.targets);
  EXPECT_EQ(back.finding, follow.finding);

  // Each case is one refused document and the exact error it must produce.
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"null", "json: Git follow-up must be an object"},
      {"[]", "json: Git follow-up must be an object"},
      {R"({"targets":{}})", "json: Git follow-up targets must be a list"},
      {R"({"targets":[null]})", "json: review target must be an object"},
      {R"({"targets":["a"]})", "json: review target must be an object"},
      {R"({"targets":[{"path":"a","size":1}]})", "json: unknown field \"size\""},
      {R"({"targets":[{"path":1}]})", "json: cannot unmarshal into field path of type string"},
      {R"({"finding":"x","note":1})", "json: unknown field \"note\""},
      {R"({"finding":false})", "json: cannot unmarshal into field finding of type string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto value = ParseJson(c.text);
    ASSERT_TRUE(value.ok());
    GitReviewFollowUp kept = follow;
    Status status = FromJson(*value, kept);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().Message(), c.error);
    // On failure the target object keeps its earlier values.
    EXPECT_EQ(kept.finding, follow.finding);  // left as it was
  }
}

TEST_F(GitReviewTest, ModifiedNewAndDeletedFiles) {
  tree_.Write("src/app.go", Lines(1, 9) + "changed\n" + Lines(11, 30));
  tree_.Write("new.txt", "n1\nn2\n");
  tree_.Write("empty.txt", "");
  tree_.Remove("gone.txt");
  tree_.Write("crlf.txt", "a\r\nb\r\n");
  auto review = PrepareGitReview(Bg(), *root_, {});
  ASSERT_TRUE(review.ok()) << review.error().Message();
  // Sorted paths; crlf.txt is missing and not omitted because its only change is its line endings.
  EXPECT_EQ(review->files, (std::vector<std::string>{"empty.txt", "gone.txt", "new.txt", "src/app.go"}));
  EXPECT_EQ(review->omitted, 0);
  EXPECT_EQ(review->patch,
            "--- /dev/null\n+++ b/empty.txt\n"
            "--- a/gone.txt\n+++ /dev/null\n@@ -1,4 +0,0 @@\n-line 1\n-line 2\n-line 3\n-line 4\n"
            "--- /dev/null\n+++ b/new.txt\n@@ -0,0 +1,2 @@\n+n1\n+n2\n"
            "--- a/src/app.go\n+++ b/src/app.go\n@@ -7,7 +7,7 @@\n line 7\n line 8\n line 9\n"
            "-line 10\n+changed\n line 11\n line 12\n line 13\n");
  // gone.txt no longer exists, so only empty.txt, new.txt and src/app.go get targets, and
  // src/app.go is the third.
  ASSERT_EQ(review->targets.size(), 3u);
  EXPECT_EQ(review->targets[2].path, "src/app.go");
  EXPECT_EQ(review->targets[2].sha256, contentSHA256(tree_.Read("src/app.go")));
  EXPECT_EQ(EncodeJson(ToJson(GitReview{})), R"({"patch":"","files":[],"omitted":0})");
}

TEST_F(GitReviewTest, SelectionBudgetAndOmissions) {
  // With aaa-big.txt there are 41 changed files, so the cap of 32 leaves at least 9 out;
  // aaa-big.txt's diff is over budget as well.
  for (int i = 0; i < 40; ++i) tree_.Write("many/f" + std::to_string(100 + i) + ".txt", "x\n");
  std::string big;
  for (int i = 0; i < 400; ++i) big += "a fairly long line of text number " + std::to_string(i) + "\n";
  tree_.Write("aaa-big.txt", big);
  auto all = PrepareGitReview(Bg(), *root_, {});
  ASSERT_TRUE(all.ok());
  EXPECT_GE(all->omitted, 8);
  EXPECT_LE(all->patch.size(), kMaxReviewPatchBytes);
  EXPECT_EQ(std::count(all->files.begin(), all->files.end(), "aaa-big.txt"), 0);
  EXPECT_FALSE(all->files.empty());  // smaller files after the big one still fit

  // A backslash path that differs in case still selects many/f101.txt.
  auto two = PrepareGitReview(Bg(), *root_, {"many/f100.txt", ".\\many\\F101.txt"});
  ASSERT_TRUE(two.ok());
  EXPECT_EQ(two->files, (std::vector<std::string>{"many/f100.txt", "many/f101.txt"}));
  EXPECT_EQ(two->omitted, 0);

  auto nine = PrepareGitReview(Bg(), *root_, std::vector<std::string>(9, "a.txt"));
  ASSERT_FALSE(nine.ok());
  EXPECT_EQ(nine.error().Message(), "select up to eight files for Git review");
  // node_modules is outside the paths a review may select.
  auto outside = PrepareGitReview(Bg(), *root_, {"node_modules/x.js"});
  ASSERT_FALSE(outside.ok());
  EXPECT_EQ(outside.error().Message(), "\"node_modules/x.js\" is outside the selectable review scope");
}

TEST_F(GitReviewTest, FixRequestsOnlyForUnchangedReviewedFiles) {
  // Only the last line changes, so src/app.go is the one target with its fingerprint.
  tree_.Write("src/app.go", Lines(1, 29) + "last\n");
  auto review = PrepareGitReview(Bg(), *root_, {});
  ASSERT_TRUE(review.ok());
  GitReviewFollowUp follow{review->targets, "  The last line was renamed.\r\n"};
  wire::Request request;
  request.mode = "edit-project";
  request.history = {{"user", "q"}, {"assistant", "a"}};
  request.workbenchNotes = "notes";

  auto range = ReadSelection(*root_, "src/app.go:3-5");
  ASSERT_TRUE(range.ok());
  ASSERT_TRUE(follow.PrepareEdit(request, {*range}).ok());
  // Leading spaces and the trailing CR LF are trimmed from the finding, and the history and notes
  // are cleared.
  EXPECT_EQ(request.reviewFinding, "The last line was renamed.");
  EXPECT_TRUE(request.history.empty());
  EXPECT_TRUE(request.workbenchNotes.empty());

  // crlf.txt is unchanged, so it never became a review target.
  auto other = ReadSelection(*root_, "crlf.txt");
  ASSERT_TRUE(other.ok());
  EXPECT_EQ(follow.PrepareEdit(request, {*other}).error().Message(),
            "\"crlf.txt\" was outside the reviewed files. Select paths from the Git review");

  // Editing the file after the review changes its digest.
  tree_.Write("src/app.go", Lines(1, 28) + "edited\nlast\n");
  auto now = ReadSelection(*root_, "src/app.go");
  ASSERT_TRUE(now.ok());
  EXPECT_EQ(follow.PrepareEdit(request, {*now}).error().Message(),
            "\"src/app.go\" changed after the Git preview. Review the current diff before proposing a fix");

  // The wrong mode and an empty snapshot list fail with the same message as too many files.
  wire::Request chat;
  chat.mode = "chat";
  EXPECT_EQ(follow.PrepareEdit(chat, {*now}).error().Message(),
            "select one to four existing files from the Git review for this edit");
  EXPECT_EQ(follow.PrepareEdit(request, {}).error().Message(),
            "select one to four existing files from the Git review for this edit");
  // A finding made only of spaces is refused before any file is checked.
  GitReviewFollowUp empty{review->targets, "   "};
  EXPECT_FALSE(empty.PrepareEdit(request, {*range}).ok());
}

}  // namespace
}  // namespace tavix::project
