// The revision exchange against the stand-in Studio server and a real project folder.
#include <gtest/gtest.h>

#include <thread>

#include "internal/project/edits/proposal.h"
#include "internal/project/edits/syntax.h"
#include "internal/project/revision/revision.h"
#include "internal/project/testing/edit_test_support.h"
#include "internal/studio/connection.h"
#include "internal/studio/proposals/proposals.h"
#include "internal/studio/queue_progress.h"
#include "internal/studio/testing/studio_double.h"

namespace tavix::studio {
namespace {

using namespace std::chrono_literals;
using testing::Reply;
using testing::StreamStep;
using testing::StudioDouble;

// Delta fills only the first event field, Done sets only the third to true, and Phase fills only
// the fifth.
wire::Event Delta(std::string text) { return wire::Event{std::move(text), "", false, "", ""}; }
wire::Event Done() { return wire::Event{"", "", true, "", ""}; }
wire::Event Phase(std::string phase) { return wire::Event{"", "", false, "", std::move(phase)}; }

// A whole-file answer, with a summary and one file's full content, in the form both
// project::Proposal and Revise decode.
std::string Answer(const std::string& path, const std::string& content) {
  return EncodeJson(Json{{"summary", "Fixed the sum."},
                         {"files", Json::array({{{"path", path}, {"content", content}}})}});
}

// The reply streamed in two pieces, cut inside the JSON text.
Reply Streamed(const std::string& answer) {
  // Integer division, so for an odd length the second piece is one byte longer.
  const size_t half = answer.size() / 2;
  return Reply::Events({Delta(answer.substr(0, half)), Delta(answer.substr(half)), Done()});
}

class ReviseTest : public project::testing::EditTest {
 protected:
  // A pending edit of sum.go that failed "go" with exit code 1, and its revision.
  project::EditRevision Prepare(const std::vector<wire::Source>& readOnly = {}) {
    Write("sum.go", "package sum\n\nfunc Sum(a, b int) int { return a - b }\n");
    Write("doc.txt", "Sum adds.\n");
    // 524288 is the most bytes read from the source.
    auto input = project::readSource(root(), "sum.go", 524288);
    EXPECT_TRUE(input.ok());
    inputs_ = {*input};
    // The pending proposal changes "-" to "*", and the revision then asks for a fix of that.
    auto pending = project::Proposal(
        Answer("sum.go", "package sum\n\nfunc Sum(a, b int) int { return a * b }\n"), inputs_, {});
    EXPECT_TRUE(pending.ok()) << (pending.ok() ? "" : pending.error().Message());
    wire::Request request;
    request.prompt = "Fix Sum.";
    request.model = "coder";
    request.mode = "edit-project";
    request.readOnlyReferences = readOnly;
    // The revision carries the command "go", exit code 1 and its failure output, together with the
    // pending plan.
    auto revision = project::PrepareRevision(inputs_, "go", 1, "--- FAIL: TestSum", request,
                                             *pending, {});
    EXPECT_TRUE(revision.ok()) << (revision.ok() ? "" : revision.error().Message());
    return *revision;
  }

  StudioDouble studio;
  // The client is connected to the double, so every request it sends is recorded for inspection.
  Connection client = studio.Client();
  std::vector<project::Snapshot> inputs_;
};

TEST_F(ReviseTest, TheAnswerIsMergedIntoThePendingPlanWithItsReferences) {
  // This content equals doc.txt on disk, so the read-only check in Revise passes.
  wire::Source reference{"doc.txt", "Sum adds.\n", 0, 0};
  project::EditRevision revision = Prepare({reference});
  const std::string fixed = "package sum\n\nfunc Sum(a, b int) int { return a + b }\n";
  // A "queued" phase comes first, and then the answer arrives split at byte 20, inside its JSON.
  studio.On("POST", "/api/complete",
            Reply::Events({Phase("queued"), Delta(Answer("sum.go", fixed).substr(0, 20)),
                           Delta(Answer("sum.go", fixed).substr(20)), Done()}));
  std::vector<std::string> progress;
  // Each queue message reaches the test through the context, not through Revise's arguments.
  Context ctx = WithQueueProgress(Context::Background(),
                                  [&](const std::string& message) { progress.push_back(message); });

  auto plan = Revise(ctx, client, root(), revision);
  ASSERT_TRUE(plan.ok()) << plan.error().Message();
  ASSERT_EQ(plan->changes.size(), 1u);
  // The change's before is still the file on disk ("a - b"), not the pending "a * b".
  EXPECT_EQ(plan->changes[0].before.content, "package sum\n\nfunc Sum(a, b int) int { return a - b }\n");
  EXPECT_EQ(plan->changes[0].after, fixed);
  EXPECT_EQ(plan->summary, "Fixed the sum.");
  // The references come from the revision's request, attached by WithReadOnlyReferences.
  EXPECT_EQ(plan->readOnlyReferences, std::vector<wire::Source>{reference});
  // The single "queued" phase yields exactly one message.
  EXPECT_EQ(progress, std::vector<std::string>{
                          "Queued on RunPod. Starting a worker can take a few minutes."});

  // What went out is the prepared request, once.
  auto sent = studio.Requests("/api/complete");
  ASSERT_EQ(sent.size(), 1u);
  Json body = sent[0].JsonBody();
  EXPECT_EQ(body["mode"], "edit-project");
  EXPECT_EQ(body["model"], "coder");
  EXPECT_EQ(body["prompt"], revision.Request().prompt);
  EXPECT_EQ(body["context"], revision.Request().context);
  // Revise only returns a plan; the file on disk stays untouched.
  EXPECT_EQ(Read("sum.go"), "package sum\n\nfunc Sum(a, b int) int { return a - b }\n");
}

TEST_F(ReviseTest, AChangedReadOnlyReferenceStopsTheRevisionBeforeAnyRequest) {
  project::EditRevision revision = Prepare({{"doc.txt", "Sum adds.\n", 0, 0}});
  // Changing the reference after Prepare makes CheckReadOnlyReferences fail.
  Write("doc.txt", "Sum subtracts.\n");
  auto plan = Revise(Context::Background(), client, root(), revision);
  ASSERT_FALSE(plan.ok());
  EXPECT_EQ(plan.error().Message(), "read-only reference \"doc.txt\" changed. Request a fresh proposal");
  // That check runs before collectProposalReply, so nothing reaches the server.
  EXPECT_TRUE(studio.Requests("/api/complete").empty());
}

TEST_F(ReviseTest, ASyntaxErrorEndsTheRevisionWithoutASecondRequest) {
  project::EditRevision revision = Prepare();
  studio.On("POST", "/api/complete",
            Streamed(Answer("sum.go", "package sum\n\nfunc Sum(a, b int) int { return a + }\n")));
  auto plan = Revise(Context::Background(), client, root(), revision);
  ASSERT_FALSE(plan.ok());
  const auto* syntax = As<project::SyntaxError>(plan.error());
  ASSERT_NE(syntax, nullptr) << plan.error().Message();
  EXPECT_EQ(syntax->path, "sum.go");
  // Exactly one request was made, so no repair exchange follows a syntax error.
  EXPECT_EQ(studio.Requests("/api/complete").size(), 1u);
}

TEST_F(ReviseTest, FailuresOfTheExchangeAreReturnedUnchanged) {
  project::EditRevision revision = Prepare();
  struct Case {
    std::string name;
    Reply reply;
    std::string error;
  };
  // A 503 whose message comes from its body, a find text ("a / b") absent from sum.go, and a reply
  // that is not JSON.
  const std::vector<Case> cases = {
      {"server error", Reply::Failure(503, "the model is busy"), "the model is busy"},
      {"unmatched answer",
       Streamed(EncodeJson(Json{{"summary", "x"},
                                {"files", Json::array({{{"path", "sum.go"},
                                                        {"find", "a / b"},
                                                        {"lines", {"a + b"}}}})}})),
       "each proposed match for \"sum.go\" must occur exactly once in the selected source"},
      {"prose", Streamed("I could not fix it."),
       "the model did not return a valid edit. Try a smaller change"},
  };
  for (const Case& c : cases) {
    studio.On("POST", "/api/complete", c.reply);
    // Requests accumulate across cases, so the count is taken before each run.
    const size_t before = studio.Requests("/api/complete").size();
    auto plan = Revise(Context::Background(), client, root(), revision);
    ASSERT_FALSE(plan.ok()) << c.name;
    EXPECT_EQ(plan.error().Message(), c.error) << c.name;
    EXPECT_EQ(studio.Requests("/api/complete").size(), before + 1) << c.name << ": no repair";
  }
}

TEST_F(ReviseTest, CancellingEndsTheExchange) {
  project::EditRevision revision = Prepare();
  studio.On("POST", "/api/complete",
            Reply::Stream({StreamStep::Event(Delta("{\"summary\"")), StreamStep::Hold(),
                           StreamStep::Event(Done())}));
  auto [ctx, cancel] = WithCancel(Context::Background());
  // It waits until the request has arrived, then gives the stream 100ms to start before
  // cancelling.
  std::thread stopper([&, cancel = cancel] {
    studio.WaitForRequests(1, 10s);
    std::this_thread::sleep_for(100ms);
    cancel();
  });
  auto plan = Revise(ctx, client, root(), revision);
  stopper.join();
  ASSERT_FALSE(plan.ok());
  // Cancellation shows as ContextCanceled, not as a decode error of the partial reply.
  EXPECT_TRUE(Is(plan.error(), ContextCanceled())) << plan.error().Message();
  // The connection is gone: the held handler notices once released.
  studio.Release();
  EXPECT_TRUE(studio.WaitForStreamsToEnd(10s));
}

}  // namespace
}  // namespace tavix::studio
