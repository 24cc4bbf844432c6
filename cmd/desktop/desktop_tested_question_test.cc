// Git diff review and the follow-up fix of its finding through the bridge table against the
// stand-in Studio server, over a real Git project; and the decisions on a tested question that
// need no container engine (the suite runs are VerifyTest cases in desktop_verify_test.cc).
#include <gtest/gtest.h>

#include <thread>

#include "cmd/desktop/generation_test_fixture.h"
#include "internal/base/text.h"
#include "internal/wire/text_rules.h"

namespace tavix::desktop {
namespace {

using studio::testing::Reply;
using studio::testing::StreamStep;

// The same text DecideTestQuestion returns when no matching question is held.
constexpr char kNoLongerAvailable[] = "this test result is no longer available";
// Written into a.go, this gives the working tree a diff in which A returns 10.
const std::string kChangedA = "package a\n\nfunc A() int { return 10 }\n";

// Delta carries only text in its first field. Done sets only the third field, which ends the
// stream.
wire::Event Delta(std::string text) { return wire::Event{std::move(text), "", false, "", ""}; }
wire::Event Done() { return wire::Event{"", "", true, "", ""}; }

// Builds on GenerationTest's Git tree, test server, bridge table and Desktop.
class GitReviewTest : public GenerationTest {
 protected:
  // The diff of the working tree as the page would have it prepared.
  project::GitReview Prepare() {
    // Asks for the review the way the page does. If preparation fails, an empty review is returned
    // so the test's own assertions report the problem.
    auto prepared = Call("PrepareGitReview", Json::array({Json::array()}));
    EXPECT_TRUE(prepared.ok()) << ErrorText(prepared);
    project::GitReview review;
    if (!prepared.ok()) return review;
    review.patch = (*prepared)["patch"].get<std::string>();
    for (const Json& target : (*prepared)["targets"]) {
      project::GitReviewTarget t;
      EXPECT_TRUE(project::FromJson(target, t).ok());
      review.targets.push_back(t);
    }
    return review;
  }
  Result<Json> Review(const std::string& focus, const std::string& patch) {
    // Every review uses id "r1" and model "studio-small".
    return Call("ReviewGitDiff", Json::array({"r1", "studio-small", focus, patch}));
  }
};

// The patch limit is 8,500 bytes: the diff header plus 8501 'x' bytes exceeds it. A focus of 801
// bytes exceeds 800. The invalid cases fail with their own messages even though an operation is
// admitted, and only the valid one meets the busy refusal. So validation runs before admission.
TEST_F(GitReviewTest, InvalidReviewsAreRefusedBeforeAdmission) {
  struct Case {
    std::string name, focus, patch, error;
  };
  const std::string kPatch = "review a local Git diff of up to 8,500 UTF-8 bytes";
  const std::string kDiff = "--- a/a.go\n+++ b/a.go\n";
  std::vector<Case> cases = {
      {"empty patch", "bugs", "", kPatch},
      {"not a diff", "bugs", "a.go changed", kPatch},
      {"patch over the budget", "bugs", kDiff + std::string(8501, 'x'), kPatch},
      {"focus over 800 bytes", std::string(801, 'f'), kDiff, "keep the review focus within 800 UTF-8 bytes"},
      {"valid review while an operation runs", "bugs", kDiff,
       "finish the current generation or review first"},
  };
  CancelFunc running = DesktopTestAccess::AdmitOperation(*desktop);
  for (const Case& c : cases) EXPECT_EQ(ErrorText(Review(c.focus, c.patch)), c.error) << c.name;
  DesktopTestAccess::EndOperation(*desktop, running);

  // This Desktop shares the tree but was never connected, so the review is refused for the missing
  // token.
  Desktop unconnected(tree.path());
  EXPECT_EQ(ErrorText(table.Call(unconnected, "ReviewGitDiff",
                                 Json::array({"r1", "m", "bugs", kDiff}))),
            "connect your Studio token first");
  // Nothing reached the server and nothing was recorded for any refused review.
  EXPECT_TRUE(Completions().empty());
  EXPECT_TRUE(History().empty());
}

TEST_F(GitReviewTest, SendsThePatchAndReturnsTheCleanedFindingRecordingThePromptWithoutIt) {
  tree.Write("a.go", kChangedA);
  project::GitReview prepared = Prepare();
  ASSERT_NE(prepared.patch.find("return 10"), std::string::npos);
  studio.On("POST", "/api/complete",
            Reply::Events({Delta("  A now returns 10,\x01 "), Delta("which breaks callers.\n"), Done()}));

  // A focus made only of white space trims to nothing. The recorded prompt is then the fixed
  // sentence with no trailing space.
  auto finding = Review(" \n ", prepared.patch);
  ASSERT_TRUE(finding.ok()) << ErrorText(finding);
  EXPECT_EQ(*finding, "A now returns 10, which breaks callers.");
  ASSERT_EQ(Completions().size(), 1u);
  Json sent = *ParseJson(Completions()[0].body);
  EXPECT_EQ(sent["mode"], "git-review");
  EXPECT_EQ(sent["model"], "studio-small");
  EXPECT_EQ(sent["context"], prepared.patch);
  // The patch travels only as context: no prompt text and no history are sent.
  EXPECT_EQ(sent.value("prompt", ""), "");
  EXPECT_FALSE(sent.contains("history"));
  // The page receives the first delta unaltered, control character and spaces included. Cleaning
  // applies only to the returned finding.
  EXPECT_EQ(Events().front(), (EmittedEvent{"generation:delta", "r1", "  A now returns 10,\x01 "}));
  std::vector<wire::Message> history = History();
  // The exchange is recorded as two messages: the prompt without the patch, and the answer.
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[0], (wire::Message{"user", "Review the Git diff below."}));
  EXPECT_NE(history[1].content.find("which breaks callers."), std::string::npos);
  // The admitted operation ended once the review returned.
  EXPECT_TRUE(Idle());
}

TEST_F(GitReviewTest, ALongReviewKeepsWhatTheWholeReplyWouldGiveItsFindingAndTheWorkbench) {
  // 120 KiB in small pieces, with white space around it, controls, bidirectional controls and
  // characters of several bytes: the finding and the recorded answer are those of the whole reply.
  std::vector<wire::Event> events;
  const std::string pieces[] = {"  \n", "Head \xe2\x82\xac", "\x01 text\t", "\xe2\x80\xae more \xe3\x80\x80",
                                "line\n"};
  // 16000 deltas cycle through the five pieces, with the tail added after them.
  for (int i = 0; i < 16000; ++i) events.push_back(Delta(pieces[i % 5]));
  events.push_back(Delta("Tail.\n\n   "));
  events.push_back(Done());
  studio.On("POST", "/api/complete", Reply::Events(events));

  auto finding = Review("bugs", "--- a/a.go\n+++ b/a.go\n");
  ASSERT_TRUE(finding.ok()) << ErrorText(finding);
  std::string whole;
  for (const EmittedEvent& event : Events()) whole += event.text;
  // The streamed text exceeds 100000 bytes.
  ASSERT_GT(whole.size(), 100000u);  // far past what the workbench keeps
  // The finding kept while streaming must equal what ReviewFindingExcerpt gives for the complete
  // reply, even though the reply is never held whole.
  EXPECT_EQ(*finding, wire::ReviewFindingExcerpt(whole));
  std::vector<wire::Message> history = History();
  ASSERT_EQ(history.size(), 2u);
  const std::string prompt = "Review the Git diff below. bugs";
  EXPECT_EQ(history[0].content, prompt);
  // The recorded answer is the trimmed whole reply clipped to the room the workbench leaves for
  // this prompt.
  EXPECT_EQ(history[1].content,
            wire::ClipReply(TrimSpace(whole), studio::Workbench::ReplyRoom(prompt)));
}

TEST_F(GitReviewTest, StopWhileTheFindingStreamsReturnsNothingAndRecordsNothing) {
  studio.On("POST", "/api/complete",
            Reply::Stream({StreamStep::Event(Delta("partial")), StreamStep::Hold(),
                           StreamStep::Event(Done())}));
  Result<Json> result = Error("not run");
  std::thread worker([&] { result = Review("bugs", "--- a/a.go\n+++ b/a.go\n"); });
  // The first event shows the review is admitted and streaming before Stop is sent.
  ASSERT_TRUE(WaitForEvents(1));
  ASSERT_TRUE(Call("Stop").ok());
  worker.join();
  // Release comes after join, so the held server stream can finish and end.
  studio.Release();
  EXPECT_EQ(ErrorText(result), "generation stopped");
  EXPECT_TRUE(History().empty());
  EXPECT_TRUE(Idle());
  // No server stream may stay open once the review has been stopped.
  EXPECT_TRUE(studio.WaitForStreamsToEnd(std::chrono::seconds(5)));
}

// The reply's single delta is a JSON proposal naming one file with its full new content.
Reply Proposal(const std::string& path, const std::string& content) {
  return Reply::Events({Delta(EncodeJson(
                            Json{{"summary", "Fix A."},
                                 {"files", Json::array({{{"path", path}, {"content", content}}})}})),
                        Done()});
}

TEST_F(GitReviewTest, AFollowUpFixSendsTheFindingInPlaceOfTheConversationAndStagesTheEdit) {
  tree.Write("a.go", kChangedA);
  project::GitReview prepared = Prepare();
  ASSERT_EQ(prepared.targets.size(), 1u);
  // An earlier exchange sits in the workbench; the follow-up must leave it out of its request.
  studio::Workbench earlier;
  earlier.Record("Earlier question", "Earlier answer");
  DesktopTestAccess::SetWorkbench(*desktop, earlier);
  studio.On("POST", "/api/complete", Proposal("a.go", "package a\n\nfunc A() int { return 1 }\n"));

  Generation fix = Edit("Fix the finding.", {"a.go"});
  fix.useRepositoryGuidance = true;
  // The follow-up carries the prepared targets and the finding text.
  fix.gitFollowUp = project::GitReviewFollowUp{prepared.targets, "A now returns 10."};
  auto staged = Generate(fix);
  ASSERT_TRUE(staged.ok()) << ErrorText(staged);
  EXPECT_EQ((*staged)["review"]["id"], "7");
  ASSERT_EQ(Completions().size(), 1u);
  Json sent = *ParseJson(Completions()[0].body);
  EXPECT_EQ(sent["reviewFinding"], "A now returns 10.");
  EXPECT_EQ(sent["mode"], "edit-project");
  // No history, workbench notes or repository guidance are sent, even though useRepositoryGuidance
  // is set.
  EXPECT_FALSE(sent.contains("history"));
  EXPECT_FALSE(sent.contains("workbenchNotes"));
  EXPECT_FALSE(sent.contains("repositoryGuidance"));
  // Declining the staged edit clears it, so the next Generate calls are not refused as pending
  // work.
  ASSERT_TRUE(Call("FinishReview", Json::array({"7", false})).ok());

  // A file left out of the review, or changed since, is refused before the model is asked.
  struct Case {
    std::string name;
    std::vector<std::string> files;
    std::string error;
  };
  // An appended line changes a.go after the preview, so the second case fails.
  tree.Write("a.go", kChangedA + "// later\n");
  std::vector<Case> cases = {
      {"outside the review", {"b.go"}, "\"b.go\" was outside the reviewed files. Select paths from the Git review"},
      {"changed after the review", {"a.go"},
       "\"a.go\" changed after the Git preview. Review the current diff before proposing a fix"},
  };
  for (const Case& c : cases) {
    fix.files = c.files;
    EXPECT_EQ(ErrorText(Generate(fix)), c.error) << c.name;
  }
  // The count stays at 1: both refusals came before the model was asked.
  EXPECT_EQ(Completions().size(), 1u);
  EXPECT_TRUE(Idle());
}

// With no question held, both sending and dropping are refused; nothing is sent and no operation
// is left running.
TEST_F(GenerationTest, DecidingWithoutAHeldTestedQuestionFails) {
  EXPECT_EQ(ErrorText(Call("DecideTestQuestion", Json::array({"7", true}))), kNoLongerAvailable);
  EXPECT_EQ(ErrorText(Call("DecideTestQuestion", Json::array({"7", false}))), kNoLongerAvailable);
  EXPECT_TRUE(Completions().empty());
  EXPECT_TRUE(Idle());
}

}  // namespace
}  // namespace tavix::desktop
