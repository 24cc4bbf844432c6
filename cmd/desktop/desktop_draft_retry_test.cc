// The two stoppable operations of the session and chat commands: drafting workbench notes and
// retrying a synced reply, through the bridge table against the stand-in Studio server.
#include <gtest/gtest.h>

#include <future>

#include "cmd/desktop/generation_test_fixture.h"

namespace tavix::desktop {
namespace {

using namespace std::chrono_literals;
using studio::testing::Reply;
using studio::testing::StreamStep;

// Text that Call returns for a drafting or retry call that Stop ended; both tests below expect it
// exactly.
constexpr char kStopped[] = "generation stopped";
constexpr char kFinishFirst[] = "finish the current generation or review first";

// The wire::Event fields are positional: a delta puts its text in the first field and leaves the
// done flag, the third field, false.
wire::Event Delta(std::string text) { return wire::Event{std::move(text), "", false, "", ""}; }
// A done event may carry an id in the fourth field; in the retry test "chat-9" comes back as the
// result's chatId.
wire::Event Done(std::string id = "") { return wire::Event{"", "", true, std::move(id), ""}; }
// Only the fifth field is set; the retry test expects it to reach the page as a generation:queue
// event with non-empty text.
wire::Event Queued() { return wire::Event{"", "", false, "", "queued"}; }

// Notes plus two recorded exchanges; the draft test expects them sent as a four-message context in
// the order user, assistant, user, assistant.
studio::Workbench TwoExchanges() {
  studio::Workbench workbench;
  EXPECT_TRUE(workbench.SetNotes("keep the API").ok());
  workbench.Record("What is A?", "A returns <1>.");
  workbench.Record("And B?", "B returns 2.");
  return workbench;
}

// Positional arguments of RetrySyncChat: chat id, the page's request id that tags every emitted
// event, then the action object.
Json RetryArgs(const std::string& chat, const std::string& id, Json action) {
  return Json::array({chat, id, std::move(action)});
}

using DraftRetryTest = GenerationTest;

// With no recorded exchange, drafting is refused before any request is made.
TEST_F(DraftRetryTest, DraftsNotesFromACopyOfTheConversationAndChangesNothing) {
  EXPECT_EQ(ErrorText(Call("DraftWorkbenchNotes", {"studio-small"})),
            "complete an exchange before drafting workbench notes");
  DesktopTestAccess::SetWorkbench(*desktop, TwoExchanges());
  // The draft is split over two deltas, and the result is their concatenation: "A returns 1;" + "
  // B returns 2.".
  studio.On("POST", "/api/complete", Reply::Events({Delta("A returns 1;"), Delta(" B returns 2."), Done()}));
  auto draft = Call("DraftWorkbenchNotes", {"studio-small"});
  ASSERT_TRUE(draft.ok()) << ErrorText(draft);
  EXPECT_EQ(*draft, "A returns 1; B returns 2.");

  auto sent = Completions();
  ASSERT_EQ(sent.size(), 1u);
  // The conversation goes out as a JSON-encoded string in "context", not as a nested array; the
  // prompt is empty and the notes go separately.
  EXPECT_EQ(sent[0].JsonBody(),
            Json::parse(R"({"prompt":"","model":"studio-small","mode":"workbench-summary",)"
                        R"("context":"[{\"role\":\"user\",\"content\":\"What is A?\"},)"
                        R"({\"role\":\"assistant\",\"content\":\"A returns <1>.\"},)"
                        R"({\"role\":\"user\",\"content\":\"And B?\"},)"
                        R"({\"role\":\"assistant\",\"content\":\"B returns 2.\"}]",)"
                        R"("workbenchNotes":"keep the API"})"));
  // Drafting only returns text: the notes and the history stay exactly as set.
  studio::Workbench after = DesktopTestAccess::Workbench(*desktop);
  EXPECT_EQ(after.Notes(), "keep the API");
  EXPECT_EQ(after.History(), TwoExchanges().History());
  EXPECT_TRUE(Idle());
  // Drafting sends no deltas to the page: the draft is returned whole.
  EXPECT_TRUE(Events().empty());
}

TEST_F(DraftRetryTest, DraftingIsTheRunningOperationAndStopEndsIt) {
  DesktopTestAccess::SetWorkbench(*desktop, TwoExchanges());
  // Hold keeps the stream open after the first delta, so the draft is still running when the test
  // calls Stop.
  studio.On("POST", "/api/complete",
            Reply::Stream({StreamStep::Event(Delta("partial")), StreamStep::Hold()}));
  // Run on another thread, because the call blocks until the stream ends or is stopped.
  auto drafting = std::async(std::launch::async, [&] { return Call("DraftWorkbenchNotes", {"studio-small"}); });
  // The model list, then the summary request, after the connection's two requests.
  ASSERT_TRUE(studio.WaitForRequests(4, 10s));
  // While it runs nothing else starts.
  EXPECT_EQ(ErrorText(Call("SaveWorkbench", {"s", Json::array()})), kFinishFirst);
  ASSERT_TRUE(Call("Stop").ok());
  EXPECT_EQ(ErrorText(drafting.get()), kStopped);
  EXPECT_TRUE(Idle());
  // A stopped draft leaves the history as it was.
  EXPECT_EQ(DesktopTestAccess::Workbench(*desktop).History(), TwoExchanges().History());

  // A staged edit counts as pending work, so drafting gets the same refusal as while an operation
  // runs.
  DesktopTestAccess::Stage(*desktop, StagedEdit{});
  EXPECT_EQ(ErrorText(Call("DraftWorkbenchNotes", {"studio-small"})), kFinishFirst);
  ASSERT_TRUE(Call("Disconnect").ok());
  // Once disconnected, the refusal names the missing token.
  EXPECT_EQ(ErrorText(Call("DraftWorkbenchNotes", {"studio-small"})), "connect your Studio token first");
}

TEST_F(DraftRetryTest, RetryStreamsTheReplyAndReturnsTheNewChat) {
  DesktopTestAccess::SetWorkbench(*desktop, TwoExchanges());
  // The chat id "c/1" is percent-encoded into one path segment, c%2F1.
  studio.On("POST", "/api/sync/chats/c%2F1/retry",
            Reply::Events({Queued(), Delta("Second "), Delta("try."), Done("chat-9")}));
  Json action = {{"messageId", "m4"}, {"actionId", "act-1"}, {"model", "studio-small"}};
  auto result = Call("RetrySyncChat", RetryArgs("c/1", "12", action));
  ASSERT_TRUE(result.ok()) << ErrorText(result);
  // The text reaches the page as it streams; the answer only names the chat that holds it.
  EXPECT_EQ(EncodeJson(*result), R"({"chatId":"chat-9"})");

  auto sent = studio.Requests("/api/sync/chats/c%2F1/retry");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  // The action's keys are sent in the order given: messageId, actionId, model.
  EXPECT_EQ(sent[0].body, R"({"messageId":"m4","actionId":"act-1","model":"studio-small"})");
  EXPECT_EQ(sent[0].Header("Accept"), "text/event-stream");
  // Every event carries the request id "12": the queue message first, then each delta in order,
  // and nothing for the done event. The queue text is compared with itself because its wording is
  // not fixed here.
  EXPECT_EQ(Events(), (std::vector<EmittedEvent>{{"generation:queue", "12", Events()[0].text},
                                                  {"generation:delta", "12", "Second "},
                                                  {"generation:delta", "12", "try."}}));
  EXPECT_FALSE(Events()[0].text.empty());
  // The local conversation is not part of a synced retry.
  EXPECT_EQ(DesktopTestAccess::Workbench(*desktop).History(), TwoExchanges().History());
  EXPECT_TRUE(Idle());

  // A revised question is sent even when empty; sending the same action again after a failure
  // sends the same action id, as the page chose it.
  studio.On("POST", "/api/sync/chats/c2/retry", Reply::Failure(502, "Studio is busy"));
  // An empty prompt is still sent, after the other keys.
  action["prompt"] = "";
  // Both attempts fail the same way, and each one reaches the server.
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_EQ(ErrorText(Call("RetrySyncChat", RetryArgs("c2", "13", action))), "Studio is busy");
  }
  sent = studio.Requests("/api/sync/chats/c2/retry");
  ASSERT_EQ(sent.size(), 2u);
  for (const auto& request : sent) {
    EXPECT_EQ(request.body, R"({"messageId":"m4","actionId":"act-1","model":"studio-small","prompt":""})");
  }
}

TEST_F(DraftRetryTest, RetryNeedsAPairingAndNoPendingWorkAndStopsOnRequest) {
  Json action = {{"messageId", "m4"}, {"actionId", "act-1"}, {"model", "studio-small"}};
  DesktopTestAccess::Stage(*desktop, StagedEdit{});
  EXPECT_EQ(ErrorText(Call("RetrySyncChat", RetryArgs("c1", "1", action))), kFinishFirst);
  DesktopTestAccess::Stage(*desktop, StagedEdit{});
  ASSERT_TRUE(Call("Disconnect").ok());
  EXPECT_EQ(ErrorText(Call("RetrySyncChat", RetryArgs("c1", "1", action))), "connect your Studio token first");
  // Connecting still succeeds when the project lookup fails, but no project is paired, so the
  // retry is refused for that reason.
  studio.On("GET", "/api/sync/project", Reply::Failure(404, "no project"));
  ASSERT_TRUE(Connect().ok());
  EXPECT_EQ(ErrorText(Call("RetrySyncChat", RetryArgs("c1", "1", action))),
            "connect a project sync token first");

  // With the project lookup answering, reconnecting pairs project-1 and the retry is admitted.
  studio.On("GET", "/api/sync/project", Reply::JsonBody({{"id", "project-1"}, {"name", "P"}}));
  ASSERT_TRUE(Connect().ok());
  studio.On("POST", "/api/sync/chats/c1/retry",
            Reply::Stream({StreamStep::Event(Delta("part")), StreamStep::Hold()}));
  auto retrying = std::async(std::launch::async, [&] { return Call("RetrySyncChat", RetryArgs("c1", "5", action)); });
  // The first emitted event shows the retry is streaming, so Stop lands on a running request.
  ASSERT_TRUE(WaitForEvents(1));
  ASSERT_TRUE(Call("Stop").ok());
  EXPECT_EQ(ErrorText(retrying.get()), kStopped);
  EXPECT_TRUE(Idle());
}

}  // namespace
}  // namespace tavix::desktop
