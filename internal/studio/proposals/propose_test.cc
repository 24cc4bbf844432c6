// The edit proposal exchange against the stand-in Studio server: the reply parsed and checked,
// the one repair request and when it is made, and the errors of each way it can fail.
#include <gtest/gtest.h>

#include "internal/project/edits/proposal.h"
#include "internal/project/edits/syntax.h"
#include "internal/studio/connection.h"
#include "internal/studio/proposals/proposals.h"
#include "internal/studio/queue_progress.h"
#include "internal/studio/testing/studio_double.h"

namespace tavix::studio {
namespace {

using testing::RecordedRequest;
using testing::Reply;
using testing::StudioDouble;

// A Delta carries only text. Done sets just the third field, which ends the reply.
wire::Event Delta(std::string text) { return wire::Event{std::move(text), "", false, "", ""}; }
wire::Event Done() { return wire::Event{"", "", true, "", ""}; }

// A proposal streamed in two pieces, as a model writes it.
Reply Proposal(const Json& files, const std::string& summary = "Change it.") {
  std::string text = EncodeJson(Json{{"summary", summary}, {"files", files}});
  // Splitting at half forces the reply to be joined from two deltas before it is parsed. A 41-byte
  // text, for example, arrives as 20 and then 21 bytes.
  size_t half = text.size() / 2;
  return Reply::Events({Delta(text.substr(0, half)), Delta(text.substr(half)), Done()});
}
Json FindLines(const std::string& path, const std::string& find, std::vector<std::string> lines) {
  return Json{{"path", path}, {"find", find}, {"lines", lines}};
}

project::Snapshot Whole(std::string path, std::string content) {
  project::Snapshot snapshot;
  snapshot.path = std::move(path);
  snapshot.content = std::move(content);
  // 0644 is octal, the usual read-write file mode.
  snapshot.mode = 0644;
  return snapshot;
}

class ProposeTest : public ::testing::Test {
 protected:
  wire::Request Request(std::string model) {
    wire::Request request;
    request.prompt = "Set x to 3.";
    request.model = std::move(model);
    request.mode = "edit-project";
    // "[]" is an empty JSON array, so the request carries no transcript.
    request.context = "[]";
    return request;
  }
  // Only requests to /api/complete are counted, and the count grows across all the requests made
  // in one test.
  std::vector<RecordedRequest> Sent() { return studio.Requests("/api/complete"); }
  static std::string ErrorText(const Result<project::EditPlan>& result) {
    // A success turns into "(succeeded)", so an EXPECT_EQ on the error text fails with readable
    // output.
    return result.ok() ? "(succeeded)" : result.error().Message();
  }

  Context ctx = Context::Background();
  StudioDouble studio;
  // Members are initialised in declaration order, so studio must stay above client, which is built
  // from it.
  Connection client = studio.Client();
  // "x = 1" occurs twice; each occurrence is unique only with the line before it.
  std::vector<project::Snapshot> notes = {Whole("notes.txt", "a\nx = 1\nb\nx = 1\n")};
};

TEST_F(ProposeTest, AcceptedProposalCarriesTheReadOnlyReferences) {
  // "b" occurs once in notes, so the plan replaces that line with "c" without any repair.
  studio.On("POST", "/api/complete", Proposal(Json::array({FindLines("notes.txt", "b", {"c"})})));
  wire::Request request = Request("studio-small");
  request.readOnlyReferences = {wire::Source{"ref.txt", "keep\n", 0, 0}};
  auto plan = Propose(ctx, client, request, notes);
  ASSERT_TRUE(plan.ok()) << ErrorText(plan);
  EXPECT_EQ(plan->summary, "Change it.");
  ASSERT_EQ(plan->changes.size(), 1u);
  EXPECT_EQ(plan->changes[0].after, "a\nx = 1\nc\nx = 1\n");
  EXPECT_EQ(plan->readOnlyReferences, request.readOnlyReferences);
  ASSERT_EQ(Sent().size(), 1u);
  // The body must equal the request's own JSON exactly, so no field is added or dropped on the way
  // out.
  EXPECT_EQ(Sent()[0].JsonBody(), wire::ToJson(request));
  EXPECT_EQ(Sent()[0].Header("Tavix-Edit-Format"), "exact-text-v1");
}

TEST_F(ProposeTest, QualityRouteRepairsARepeatedMatchOnce) {
  // The first reply's "x = 1" matches twice. The second reply's "b\nx = 1" matches only the last
  // occurrence, so only the final line changes.
  studio.Script("POST", "/api/complete",
                {Proposal(Json::array({FindLines("notes.txt", "x = 1", {"x = 3"})})),
                 Proposal(Json::array({FindLines("notes.txt", "b\nx = 1", {"b", "x = 3"})}))});
  wire::Request request = Request("quality");
  auto plan = Propose(ctx, client, request, notes);
  ASSERT_TRUE(plan.ok()) << ErrorText(plan);
  EXPECT_EQ(plan->changes[0].after, "a\nx = 1\nb\nx = 3\n");

  auto sent = Sent();
  ASSERT_EQ(sent.size(), 2u);
  wire::Request repair = request;
  repair.prompt =
      "Set x to 3.\n\nA proposed match occurred more than once in the selected text for "
      "\"notes.txt\". Redo all requested changes using the original selections. Include enough "
      "adjacent lines to identify the intended occurrence. Copy those unchanged lines into the "
      "replacement. Include all affected files. For each affected edit, put one exact occurrence "
      "in \"find\". Set \"lines\" to the edited form of that same occurrence. Use a separate JSON "
      "string for every line, including unchanged lines inside the occurrence. For example, a "
      "two-line match is written as \"lines\": [\"if ready:\", \"    start()\"]. The alternatives "
      "below identify separate occurrences. Use only the applicable option in the affected edit."
      "\nOption 1 for find: \"a\\nx = 1\"\nOption 2 for find: \"b\\nx = 1\"";
  EXPECT_EQ(sent[1].JsonBody(), wire::ToJson(repair));
}

TEST_F(ProposeTest, FailedRepairNamesBothFailuresAndKeepsTheSecondRecognisable) {
  // The find text differs from the real line only in its spacing: the option quotes the real line.
  std::vector<project::Snapshot> code = {Whole("m.txt", "def f():\n    return 1\n")};
  // "return  1" has two spaces, so it is not found. Its spaceless form "return1" matches the real
  // line, which becomes Option 1 with its indentation.
  Reply wrong = Proposal(Json::array({FindLines("m.txt", "return  1", {"return 2"})}));
  studio.Script("POST", "/api/complete", {wrong, wrong});
  auto plan = Propose(ctx, client, Request("local"), code);
  const std::string mismatch =
      "each proposed match for \"m.txt\" must occur exactly once in the selected source";
  // The message joins the first failure with the second. Both are the same mismatch here because
  // the same wrong reply is sent twice.
  EXPECT_EQ(ErrorText(plan), mismatch + ". The VPS model's repair failed: " + mismatch);
  ASSERT_FALSE(plan.ok());
  const auto* match = As<project::EditMatchError>(plan.error());
  ASSERT_NE(match, nullptr);
  // Repeated is false because the text was never found, not found twice.
  EXPECT_FALSE(match->Repeated);
  auto sent = Sent();
  ASSERT_EQ(sent.size(), 2u);
  std::string prompt = sent[1].JsonBody()["prompt"];
  EXPECT_TRUE(prompt.starts_with(
      "Set x to 3.\n\nA proposed match did not occur verbatim in the selected text for \"m.txt\". "
      "Redo all requested changes using the original selections. Copy the original line for each "
      "change with its exact indentation and spaces. Include all affected files. For each"))
      << prompt;
  EXPECT_TRUE(prompt.ends_with("affected edit.\nOption 1 for find: \"    return 1\"")) << prompt;
}

TEST_F(ProposeTest, RepairThatChangesNothingIsRefused) {
  studio.Script("POST", "/api/complete",
                {Proposal(Json::array({FindLines("notes.txt", "x = 1", {"x = 3"})})),
                 Proposal(Json::array())});
  auto plan = Propose(ctx, client, Request("quality"), notes);
  EXPECT_EQ(ErrorText(plan),
            "each proposed match for \"notes.txt\" must occur exactly once in the selected "
            "source. The VPS model's repair produced no changes");
  ASSERT_FALSE(plan.ok());
  EXPECT_NE(As<project::EditMatchError>(plan.error()), nullptr);
}

TEST_F(ProposeTest, SyntaxErrorIsRepairedWithTheGeneralInstruction) {
  std::vector<project::Snapshot> go = {Whole("a.go", "package a\n\nfunc A() int { return 1 }\n")};
  studio.Script("POST", "/api/complete",
                {Proposal(Json::array({FindLines("a.go", "return 1 }", {"return 1"})})),
                 Proposal(Json::array({FindLines("a.go", "return 1", {"return 3"})}))});
  auto plan = Propose(ctx, client, Request("quality"), go);
  ASSERT_TRUE(plan.ok()) << ErrorText(plan);
  EXPECT_EQ(plan->changes[0].after, "package a\n\nfunc A() int { return 3 }\n");
  auto sent = Sent();
  ASSERT_EQ(sent.size(), 2u);
  std::string prompt = sent[1].JsonBody()["prompt"];
  EXPECT_TRUE(prompt.starts_with(
      "Set x to 3.\n\nA local syntax check rejected the previous proposal in \"a.go\" at line "))
      << prompt;
  EXPECT_TRUE(prompt.ends_with("Include every requested change.")) << prompt;
}

TEST_F(ProposeTest, NoRepairForOtherRoutesFailedRequestsOrAnEndedContext) {
  Reply repeated = Proposal(Json::array({FindLines("notes.txt", "x = 1", {"x = 3"})}));
  const std::string mismatch =
      "each proposed match for \"notes.txt\" must occur exactly once in the selected source";

  studio.On("POST", "/api/complete", repeated);
  // The route "studio-small" does not repair, so the mismatch comes back after a single request.
  auto other = Propose(ctx, client, Request("studio-small"), notes);
  EXPECT_EQ(ErrorText(other), mismatch);
  EXPECT_EQ(Sent().size(), 1u);

  studio.On("POST", "/api/complete", Reply::Failure(500, "model crashed"));
  // A failed request is not repaired even on the route "quality". The count reaches 2 because it
  // includes the previous call.
  EXPECT_EQ(ErrorText(Propose(ctx, client, Request("quality"), notes)), "model crashed");
  EXPECT_EQ(Sent().size(), 2u);

  // The context ends after the whole reply arrived: the first error stands.
  std::string text = EncodeJson(Json{{"summary", "s"}, {"files", Json::array({FindLines("notes.txt", "x = 1", {"x = 3"})})}});
  // The whole reply comes in one event that also ends the reply and fills the fifth field with
  // "running". That event reaches the queue-progress callback, which cancels the context before
  // the parse fails.
  studio.On("POST", "/api/complete", Reply::Events({{text, "", true, "", "running"}}));
  auto [stoppable, cancel] = WithCancel(ctx);
  Context watched = WithQueueProgress(stoppable, [cancel = cancel](const std::string&) { cancel(); });
  // Because ctx.Done() is already true when the mismatch appears, no repair is sent and the count
  // rises only to 3.
  EXPECT_EQ(ErrorText(Propose(watched, client, Request("quality"), notes)), mismatch);
  EXPECT_EQ(Sent().size(), 3u);
  // Cancelling again at the end releases the context.
  cancel();
}

TEST_F(ProposeTest, MalformedAndOversizedRepliesAreNotEdits) {
  const std::string invalid = "the model did not return a valid edit. Try a smaller change";
  studio.On("POST", "/api/complete", Reply::Events({Delta("Sure! Here is the edit."), Done()}));
  EXPECT_EQ(ErrorText(Propose(ctx, client, Request("quality"), notes)), invalid);

  // Over 4 MiB of reply is cut off, never held.
  std::vector<wire::Event> flood(17, Delta(std::string(250000, 'x')));
  flood.push_back(Done());
  studio.On("POST", "/api/complete", Reply::Events(flood));
  EXPECT_EQ(ErrorText(Propose(ctx, client, Request("studio-small"), notes)), invalid);

  studio.On("POST", "/api/complete",
            Proposal(Json::array({Json{{"path", "../notes.txt"}, {"content", "x\n"}}})));
  EXPECT_EQ(ErrorText(Propose(ctx, client, Request("quality"), notes)),
            "the model tried to change a file you did not select");
  // One request per reply, three in all: a malformed, oversized or out-of-selection reply is never
  // repaired, whatever the route.
  EXPECT_EQ(Sent().size(), 3u);  // none of these is repaired
}

}  // namespace
}  // namespace tavix::studio
