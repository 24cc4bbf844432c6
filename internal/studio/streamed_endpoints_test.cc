/*
 * Tests drive Connection's streamed calls against StudioDouble, an in-process fake server that is
 * scripted per method and path with Reply values. Each test registers a reply with On and calls
 * Complete, SyncTurn or RetryChat through the fixture's client. It then checks the deltas
 * collected by the callback, the returned status and, through Requests, what was actually sent.
 * Stream scripts are lists of steps: Send writes raw bytes, Event writes an encoded event, Pause
 * delays, and Hold and Gate block until Release or OpenGate. Several tests release, open gates or
 * cancel from a second thread while Complete blocks the main one.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "internal/studio/connection.h"
#include "internal/studio/queue_progress.h"
#include "internal/studio/testing/studio_double.h"
#include "internal/wire/event_stream.h"

namespace tavix::studio {
namespace {

using namespace std::chrono_literals;
using testing::Reply;
using testing::StreamStep;
using testing::StudioDouble;

// Empty on success, so assertion messages show the error text only when there is one.
std::string ErrorText(const Status& status) { return status.ok() ? "" : status.error().Message(); }
template <class T>
std::string ErrorText(const Result<T>& result) {
  return result.ok() ? "" : result.error().Message();
}

// Event fields are positional: delta text, error message, done flag, identifier and phase, as the
// inline error case further down also relies on.
wire::Event Delta(std::string text) { return wire::Event{std::move(text), "", false, "", ""}; }
wire::Event Done(std::string id = "") { return wire::Event{"", "", true, std::move(id), ""}; }
wire::Event Phase(std::string phase) { return wire::Event{"", "", false, "", std::move(phase)}; }

// No history is set; tests that exercise trimming add it themselves.
wire::Request Ask(std::string prompt) {
  wire::Request request;
  request.prompt = std::move(prompt);
  request.model = "studio-small";
  request.mode = "code";
  return request;
}

// Each test gets a fresh double and a client bound to it, so routes registered with On do not
// carry over between tests.
class StreamTest : public ::testing::Test {
 protected:
  Context ctx = Context::Background();
  StudioDouble studio;
  Connection client = studio.Client();
};

TEST_F(StreamTest, CompleteDeliversDeltasInOrder) {
  // One event is split across two Send steps with a pause between them, after a comment line and
  // with CRLF endings, so the reader must buffer partial lines and skip comments. Done's "ignored"
  // id shows Complete discards the identifier.
  studio.On("POST", "/api/complete",
            Reply::Stream({StreamStep::Send(": keep-alive\r\n\r\n"), StreamStep::Event(Delta("Hel")),
                           StreamStep::Send("data: {\"delta\":"), StreamStep::Pause(20ms),
                           StreamStep::Send("\"lo\"}\r\n\r\n"), StreamStep::Event(Done("ignored"))}));
  std::string reply;
  Status status = client.Complete(ctx, Ask("hi"), [&](std::string_view d) { reply.append(d); });
  ASSERT_TRUE(status.ok()) << ErrorText(status);
  // "Hel" from the first event plus "lo" from the split one.
  EXPECT_EQ(reply, "Hello");
}

TEST_F(StreamTest, DeltasArriveWhileTheStreamIsStillOpen) {
  studio.On("POST", "/api/complete",
            Reply::Stream({StreamStep::Event(Delta("first")), StreamStep::Hold(),
                           StreamStep::Event(Delta(" second")), StreamStep::Event(Done())}));
  // Atomic because the reading thread writes it while the release thread polls it.
  std::atomic<bool> first_seen{false};
  bool seen_while_open = false;
  std::string reply;
  std::thread release([&] {
    // The stream stays open until the first delta has reached the caller.
    for (int i = 0; i < 500 && !first_seen; ++i) std::this_thread::sleep_for(10ms);
    // Read before Release: if deltas were only handed over once the stream ended, this would still
    // be false because the stream is held here.
    seen_while_open = first_seen;
    studio.Release();
  });
  Status status = client.Complete(ctx, Ask("hi"), [&](std::string_view d) {
    reply.append(d);
    first_seen = true;
  });
  release.join();
  ASSERT_TRUE(status.ok()) << ErrorText(status);
  EXPECT_TRUE(seen_while_open);
  EXPECT_EQ(reply, "first second");
}

// Gates let a stream go on one step at a time, and an opening given before the stream reaches
// its gate is kept for it (the page tests read the page between two such steps).
TEST_F(StreamTest, GatesOpenOneStepAtATime) {
  studio.On("POST", "/api/complete",
            Reply::Stream({StreamStep::Event(Delta("a")), StreamStep::Gate(), StreamStep::Event(Delta("b")),
                           StreamStep::Gate(), StreamStep::Event(Delta("c")), StreamStep::Event(Done())}));
  // Opened before the stream reaches its first gate, so that gate passes at once and "a" and "b"
  // are delivered.
  studio.OpenGate();  // kept for the first gate
  std::atomic<int> seen{0};
  std::atomic<bool> held{false};
  std::thread opener([&] {
    for (int i = 0; i < 500 && seen < 2; ++i) std::this_thread::sleep_for(10ms);
    // The extra 100ms gives a reader that wrongly passed the second gate time to deliver "c" and
    // push seen to 3.
    std::this_thread::sleep_for(100ms);
    held = seen == 2;  // the second gate still holds "c" back
    studio.OpenGate();
  });
  std::string reply;
  Status status = client.Complete(ctx, Ask("hi"), [&](std::string_view d) {
    reply.append(d);
    ++seen;
  });
  opener.join();
  ASSERT_TRUE(status.ok()) << ErrorText(status);
  EXPECT_TRUE(held);
  EXPECT_EQ(reply, "abc");
}

TEST_F(StreamTest, CancellingMidStreamAbortsPromptly) {
  studio.On("POST", "/api/complete", Reply::Stream({StreamStep::Event(Delta("partial")), StreamStep::Hold()}));
  // run is a derived context that ends when cancel is called.
  auto [run, cancel] = WithCancel(ctx);
  std::string reply;
  Clock::time_point cancelled_at;
  Status status = client.Complete(run, Ask("hi"), [&, cancel = cancel](std::string_view d) {
    reply.append(d);
    // Cancel from another thread, as Stop does, once the reply is under way.
    std::thread([&cancelled_at, cancel] {
      std::this_thread::sleep_for(50ms);
      cancelled_at = Clock::now();
      cancel();
    }).detach();
  });
  // Measures how soon Complete returns after cancellation, not the total run time.
  auto elapsed = Clock::now() - cancelled_at;
  ASSERT_FALSE(status.ok());
  EXPECT_TRUE(Is(status.error(), ContextCanceled())) << ErrorText(status);
  EXPECT_LT(elapsed, 500ms);
  EXPECT_EQ(reply, "partial");
  // The connection is gone: the held handler notices once released.
  studio.Release();
  // Checks that the server-side handler also finishes once released, rather than staying stuck on
  // the abandoned stream.
  EXPECT_TRUE(studio.WaitForStreamsToEnd(5s));
}

TEST_F(StreamTest, DeadlineEndsAStreamThatNeverFinishes) {
  studio.On("POST", "/api/complete", Reply::Stream({StreamStep::Event(Delta("x")), StreamStep::Hold()}));
  // The 200ms deadline has to end a stream that is held indefinitely; the 2s bound leaves room for
  // slow machines.
  auto [limited, cancel] = WithTimeout(ctx, 200ms);
  auto started = Clock::now();
  // A null on_delta is accepted, and the "x" delta is simply not delivered anywhere.
  Status status = client.Complete(limited, Ask("hi"), nullptr);
  cancel();
  EXPECT_TRUE(Is(status.error(), DeadlineExceeded())) << ErrorText(status);
  EXPECT_LT(Clock::now() - started, 2s);
  studio.Release();
}

TEST_F(StreamTest, CancelBeforeTheHeadersArrive) {
  // Hold as the only step means no bytes are sent, so the client is still waiting for headers when
  // cancelled.
  studio.On("POST", "/api/complete", Reply::Stream({StreamStep::Hold()}));
  // Chunked replies send their headers only with the first chunk, so this waits for headers.
  auto [run, cancel] = WithCancel(ctx);
  std::thread([cancel = cancel] {
    std::this_thread::sleep_for(100ms);
    cancel();
  }).detach();
  auto started = Clock::now();
  Status status = client.Complete(run, Ask("hi"), nullptr);
  EXPECT_TRUE(Is(status.error(), ContextCanceled())) << ErrorText(status);
  EXPECT_LT(Clock::now() - started, 1s);
  studio.Release();
}

TEST_F(StreamTest, BadStreamsEndInTheirErrors) {
  struct Case {
    std::string name;
    Reply reply;
    // An empty want only requires a failure; the message is not compared.
    std::string want;
  } cases[] = {
      {"cut off", Reply::Stream({StreamStep::Event(Delta("a")), StreamStep::Cut()}), ""},
      {"ends without done", Reply::Events({Delta("a")}), "response ended before completion"},
      {"malformed event", Reply::Stream({StreamStep::Send("data: {\"delta\": nope}\n\n")}), "invalid JSON"},
      {"server error event", Reply::Events({Delta("a"), {"", "quota exhausted", false, "", ""}}), "quota exhausted"},
      {"300 KiB line", Reply::Stream({StreamStep::Send("data: " + std::string(300 * 1024, 'x') + "\n\n")}),
       "event stream line too long"},
      {"oversized event", Reply::Stream({StreamStep::Send("data: " + std::string(200000, 'x') + "\n"),
                                         StreamStep::Send("data: " + std::string(100000, 'x') + "\n\n")}),
       "event exceeded size limit"},
      {"not a stream at all", Reply::Raw(200, "text/html", "<html></html>"), "response ended before completion"},
  };
  for (const auto& c : cases) {
    // Re-registering the same route replaces its reply, so each case runs against its own script.
    studio.On("POST", "/api/complete", c.reply);
    std::string reply;
    Status status = client.Complete(ctx, Ask("hi"), [&](std::string_view d) { reply.append(d); });
    ASSERT_FALSE(status.ok()) << c.name;
    if (!c.want.empty()) {
      EXPECT_EQ(status.error().Message(), c.want) << c.name;
    }
  }
}

TEST_F(StreamTest, InvalidUtf8EndsTheReply) {
  studio.On("POST", "/api/complete",
            Reply::Stream({StreamStep::Event(Delta("fine ")), StreamStep::Send("data: {\"delta\":\"a\xff\"}\n\n"),
                           StreamStep::Event(Done())}));
  std::string reply;
  Status status = client.Complete(ctx, Ask("hi"), [&](std::string_view d) { reply.append(d); });
  EXPECT_EQ(ErrorText(status), "invalid JSON");
  // Deltas delivered before the bad event stay with the caller.
  EXPECT_EQ(reply, "fine ");
}

TEST_F(StreamTest, HttpFailureOfAStream) {
  // The body text of a non-success HTTP reply becomes the error message.
  studio.On("POST", "/api/complete", Reply::Failure(429, "slow down"));
  EXPECT_EQ(ErrorText(client.Complete(ctx, Ask("hi"), nullptr)), "slow down");
}

TEST_F(StreamTest, CompleteDropsOldestExchangesUntilTheRequestFits) {
  wire::Request request = Ask("q");
  // Each history message is about 40 KiB: four of them do not fit in 128 KiB, two do.
  for (int i = 0; i < 4; ++i) {
    // Contents are 'a', 'b', 'c', 'd' in order, alternating user and assistant roles.
    request.history.push_back({i % 2 == 0 ? "user" : "assistant", std::string(40000, static_cast<char>('a' + i))});
  }
  wire::Request original = request;
  ASSERT_TRUE(client.Complete(ctx, request, nullptr).ok());
  // The trimming loop works on a copy.
  EXPECT_EQ(request, original);  // the caller's request is not changed
  auto sent = studio.Requests("/api/complete");
  // Only one request arrives because oversized attempts are rejected before sending.
  ASSERT_EQ(sent.size(), 1u);
  Json history = sent[0].JsonBody()["history"];
  ASSERT_EQ(history.size(), 2u);
  // After 'a' and 'b' are dropped, 'c' is the oldest message left.
  EXPECT_EQ(history[0]["content"], std::string(40000, 'c'));

  // History that never fits is dropped entirely; then the request alone is too large.
  request.prompt = std::string(140000, 'p');
  Status status = client.Complete(ctx, request, nullptr);
  ASSERT_FALSE(status.ok());
  EXPECT_TRUE(Is(status.error(), ErrRequestTooLarge()));
  EXPECT_EQ(status.error().Message(), "request too large. Select fewer files or a shorter prompt");
  EXPECT_EQ(studio.Requests("/api/complete").size(), 1u);  // nothing more was sent

  // Without history, nothing is trimmed: the prompt is not the client's to cut.
  request.history.clear();
  // With no history the loop returns the size error on its first pass.
  EXPECT_TRUE(Is(client.Complete(ctx, request, nullptr).error(), ErrRequestTooLarge()));
}

TEST_F(StreamTest, CompleteFitsWithoutTheFirstExchangeOnly) {
  wire::Request request = Ask("q");
  // Four messages: without the first two the rest fits.
  request.history = {{"user", std::string(60000, 'a')}, {"assistant", std::string(60000, 'b')},
                     {"user", std::string(30000, 'c')}, {"assistant", std::string(30000, 'd')}};
  ASSERT_TRUE(client.Complete(ctx, request, nullptr).ok());
  Json history = studio.Requests("/api/complete").at(0).JsonBody()["history"];
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[0]["content"], std::string(30000, 'c'));
}

TEST_F(StreamTest, SavedTurnsNeedAnIdentifier) {
  wire::Turn turn;
  turn.prompt = "hello";
  turn.model = "studio-small";
  turn.mode = "chat";
  turn.projectId = "project-1";
  // No reply is registered for this route, so the double's default reply supplies "chat-1".
  auto id = client.SyncTurn(ctx, turn, nullptr);
  ASSERT_TRUE(id.ok()) << ErrorText(id);
  EXPECT_EQ(*id, "chat-1");
  auto sent = studio.Requests("/api/sync/turn").at(0);
  // Fields are sent in this order, and the empty history is left out of the body.
  EXPECT_EQ(sent.body, R"({"prompt":"hello","model":"studio-small","mode":"chat","projectId":"project-1"})");
  // Sync turns ask for an event stream and send the queue header, but no edit-format headers.
  EXPECT_EQ(sent.Header("Accept"), "text/event-stream");
  EXPECT_EQ(sent.Header("Tavix-Runpod-Queue"), "allow-cold");
  EXPECT_FALSE(sent.HasHeader("Tavix-Edit-Format"));
  EXPECT_FALSE(sent.HasHeader("Tavix-Edit-Matches"));

  studio.On("POST", "/api/sync/turn", Reply::Events({Delta("a"), Done()}));
  // Deltas followed by Done with no identifier fail for SyncTurn, while the same shape succeeds
  // for Complete just below.
  EXPECT_EQ(ErrorText(client.SyncTurn(ctx, turn, nullptr)), "Studio did not confirm the saved conversation");
  // Complete does not care about the identifier.
  studio.On("POST", "/api/complete", Reply::Events({Done()}));
  EXPECT_TRUE(client.Complete(ctx, Ask("q"), nullptr).ok());

  wire::RetryRequest retry{"m1", "a1", "studio-small", std::string()};
  id = client.RetryChat(ctx, "c/1", retry, nullptr);
  ASSERT_TRUE(id.ok()) << ErrorText(id);
  auto retried = studio.Requests("/api/sync/chats/c%2F1/retry");
  ASSERT_EQ(retried.size(), 1u);
  // The empty prompt is still sent, as "".
  EXPECT_EQ(retried[0].body, R"({"messageId":"m1","actionId":"a1","model":"studio-small","prompt":""})");
  EXPECT_EQ(retried[0].Header("Accept"), "text/event-stream");
  studio.On("POST", "/api/sync/chats/c%2F1/retry", Reply::Events({Done()}));
  EXPECT_EQ(ErrorText(client.RetryChat(ctx, "c/1", retry, nullptr)),
            "Studio did not confirm the saved conversation");

  // A turn over the limit is not trimmed.
  turn.history = {{"user", std::string(70000, 'a')}, {"assistant", std::string(70000, 'b')}};
  EXPECT_TRUE(Is(client.SyncTurn(ctx, turn, nullptr).error(), ErrRequestTooLarge()));
}

TEST_F(StreamTest, QueueProgressReachesTheContextCallback) {
  studio.On("POST", "/api/complete",
            Reply::Events({Phase("queued"), Phase("booting"), Phase("running"), Delta("x"), Done()}));
  std::vector<std::string> progress;
  Context with_progress = WithQueueProgress(ctx, [&](const std::string& m) { progress.push_back(m); });
  ASSERT_TRUE(client.Complete(with_progress, Ask("q"), nullptr).ok());
  EXPECT_EQ(progress, (std::vector<std::string>{"Queued on RunPod. Starting a worker can take a few minutes.",
                                                "RunPod is generating."}));
  progress.clear();
  // The same phases produce nothing when the context has no progress callback.
  ASSERT_TRUE(client.Complete(ctx, Ask("q"), nullptr).ok());
  EXPECT_TRUE(progress.empty());
}

TEST_F(StreamTest, LargeStreamIsReadWithBoundedBuffers) {
  // 8 MiB of deltas in small events must come through intact.
  std::vector<StreamStep> steps;
  std::string piece(4000, 'z');
  // 2048 events of 4000 bytes give 8192000 bytes. Only the total length is counted, so the test
  // itself holds no copy of the reply.
  for (int i = 0; i < 2048; ++i) steps.push_back(StreamStep::Event(Delta(piece)));
  steps.push_back(StreamStep::Event(Done()));
  studio.On("POST", "/api/complete", Reply::Stream(std::move(steps)));
  size_t total = 0;
  auto done = client.Complete(ctx, Ask("q"), [&](std::string_view d) { total += d.size(); });
  ASSERT_TRUE(done.ok()) << done.error().Message();
  EXPECT_EQ(total, 2048u * 4000u);
}

}  // namespace
}  // namespace tavix::studio
