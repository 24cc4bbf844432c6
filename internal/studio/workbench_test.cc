/*
 * Checks three things: the workbench's history limits and note handling, how SummaryBatches splits
 * a transcript under a byte budget, and Connection::DraftWorkbenchNotes end to end against a
 * StudioDouble. The fixture offers one model whose context size sets the batch budget. It scripts
 * /api/complete and inspects the recorded requests to see which notes and context each batch sent.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "internal/base/text.h"
#include "internal/studio/connection.h"
#include "internal/studio/notes_draft.h"
#include "internal/studio/testing/studio_double.h"
#include "internal/studio/workbench.h"
#include "internal/wire/text_rules.h"

namespace tavix::studio {
namespace {

using namespace std::chrono_literals;
using testing::RecordedRequest;
using testing::Reply;
using testing::StreamStep;
using testing::StudioDouble;

// Gives the error message, or an empty string on success, so an expected message can be compared
// directly.
template <class T>
std::string ErrorText(const Result<T>& result) {
  return result.ok() ? "" : result.error().Message();
}

// Same sum as the workbench's own helper: content bytes only, with roles not counted.
size_t ContentBytes(const std::vector<wire::Message>& messages) {
  size_t total = 0;
  for (const auto& m : messages) total += m.content.size();
  return total;
}

TEST(WorkbenchTest, RecordTrimsAndKeepsTheLastSixExchanges) {
  Workbench workbench;
  workbench.Record("  first question \n", "\tfirst answer ");
  ASSERT_EQ(workbench.History().size(), 2u);
  EXPECT_EQ(workbench.History()[0], (wire::Message{"user", "first question"}));
  EXPECT_EQ(workbench.History()[1], (wire::Message{"assistant", "first answer"}));
  // A prompt or reply that is blank after trimming records nothing, so the count stays at 2.
  workbench.Record("   ", "answer without a question");
  workbench.Record("question without an answer", " \n ");
  EXPECT_EQ(workbench.History().size(), 2u);
  // Six more exchanges make 14 messages. The 12-message cap drops the first exchange, leaving q2
  // through a7.
  for (int i = 2; i <= 7; ++i) workbench.Record("q" + std::to_string(i), "a" + std::to_string(i));
  auto history = workbench.History();
  ASSERT_EQ(history.size(), 12u);
  EXPECT_EQ(history.front().content, "q2");
  EXPECT_EQ(history.back().content, "a7");
  EXPECT_TRUE(wire::ValidateWorkbenchHistory(history).ok());
}

TEST(WorkbenchTest, LongReplyIsClippedAndPushesOutOlderExchanges) {
  Workbench workbench;
  workbench.Record("old", "exchange");
  std::string prompt(1000, 'p');
  std::string reply(40000, 'r');
  // The 1,000-byte prompt leaves room for 31,768 bytes, so the reply is clipped to that. With the
  // old 11 bytes the total would pass 32,768, so the old exchange is dropped.
  workbench.Record(prompt, reply);
  auto history = workbench.History();
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[0].content, prompt);
  EXPECT_EQ(history[1].content.size(), 32768u - 1000u);
  EXPECT_NE(history[1].content.find(wire::kClipMarker), std::string::npos);
  EXPECT_EQ(ContentBytes(history), 32768u);
}

TEST(WorkbenchTest, NoRoomBesideTheMarkerDropsAReplyThatNeedsClipping) {
  Workbench workbench;
  // ReplyRoom here is 65 + 31 = 96 bytes. The 100-byte reply needs clipping, the test expects
  // nothing of it to be left, and so Record drops the exchange.
  std::string prompt(32768 - 65 - 31, 'p');  // room 31
  workbench.Record(prompt, std::string(100, 'r'));
  EXPECT_TRUE(workbench.History().empty());
  workbench.Record(prompt, std::string(96, 'r'));  // fits exactly, no clipping needed
  ASSERT_EQ(workbench.History().size(), 2u);
  EXPECT_EQ(ContentBytes(workbench.History()), 32768u);
}

TEST(WorkbenchTest, NotesAndReset) {
  Workbench workbench;
  ASSERT_TRUE(workbench.SetNotes("  keep\r\nthis  ").ok());
  EXPECT_EQ(workbench.Notes(), "keep\nthis");
  // Notes with these trailing bytes are refused, and the earlier notes stay.
  EXPECT_FALSE(workbench.SetNotes("bad\xe2\x80\xae").ok());
  EXPECT_EQ(workbench.Notes(), "keep\nthis");
  workbench.Record("q", "a");
  // ClearHistory keeps the notes; only Reset clears both.
  workbench.ClearHistory();
  EXPECT_TRUE(workbench.History().empty());
  EXPECT_EQ(workbench.Notes(), "keep\nthis");
  workbench.Record("q", "a");
  workbench.Reset();
  EXPECT_TRUE(workbench.History().empty());
  EXPECT_EQ(workbench.Notes(), "");
}

TEST(SummaryBatchesTest, SplitsLongMessagesOnCharacterBoundaries) {
  std::string euros;
  for (int i = 0; i < 400; ++i) euros += "\xe2\x82\xac";  // 1,200 bytes of three-byte characters
  std::vector<wire::Message> messages{{"user", euros}, {"assistant", "short"}};
  // 1,200 bytes cannot fit one 512-byte batch, so the user message is split across batches.
  // Joining the user parts must give back the original text, and each part must be valid UTF-8.
  auto batches = SummaryBatches(messages, 512);
  ASSERT_TRUE(batches.ok());
  ASSERT_GE(batches->size(), 3u);
  std::string user_text;
  std::string last_role;
  for (const std::string& batch : *batches) {
    EXPECT_LE(batch.size(), 512u);
    auto parts = ParseJson(batch);
    ASSERT_TRUE(parts.ok()) << batch;
    for (const auto& part : *parts) {
      std::string content = part["content"];
      EXPECT_TRUE(ValidUTF8(content));
      if (part["role"] == "user") user_text += content;
      last_role = part["role"];
    }
  }
  EXPECT_EQ(user_text, euros);
  // The assistant message still comes last.
  EXPECT_EQ(last_role, "assistant");
}

TEST(SummaryBatchesTest, SmallMessagesShareABatchAndKeepTheirOrder) {
  std::vector<wire::Message> messages{{"user", "<a> & b"}, {"assistant", "c"}};
  auto batches = SummaryBatches(messages, 512);
  ASSERT_TRUE(batches.ok());
  EXPECT_EQ(*batches, std::vector<std::string>{
                          R"([{"role":"user","content":"<a> & b"},{"role":"assistant","content":"c"}])"});
  // The test expects a budget of 511 to be refused with this message, even for these two tiny
  // messages.
  EXPECT_EQ(ErrorText(SummaryBatches(messages, 511)), "choose a model with a larger context to draft notes");
}

// With a budget of 512 a user batch holds 482 ASCII characters.
std::vector<wire::Message> HistoryNeedingBatches(int user_batches) {
  // Each 482-byte block fills one user batch and the assistant message takes one more, so n user
  // batches give n + 1 batches.
  return {{"user", std::string(482 * user_batches, 'u')}, {"assistant", "a"}};
}

TEST(SummaryBatchesTest, TwelveBatchesAtMost) {
  auto twelve = SummaryBatches(HistoryNeedingBatches(11), 512);  // 11 user batches + 1
  ASSERT_TRUE(twelve.ok()) << ErrorText(twelve);
  EXPECT_EQ(twelve->size(), 12u);
  // Twelve user batches plus the assistant batch make 13, one more than allowed.
  EXPECT_EQ(ErrorText(SummaryBatches(HistoryNeedingBatches(12), 512)),
            "the transcript needs too many requests. Choose a model with a larger context");
}

class DraftNotesTest : public ::testing::Test {
 protected:
  // Rescripts the model list. The tests pair a context of 3643 with a batch budget of 512 and 3642
  // with 511.
  void OfferModel(int64_t contextMax) {
    studio.On(
        "GET", "/api/models",
        Reply::JsonBody(Json::array({wire::ToJson(wire::Model{"m", "M", "Test", contextMax})})));
  }
  // Each summary request is answered with a note naming how many it has seen.
  void AnswerWithNumberedNotes() {
    // The counter is atomic because the responder runs on the double's server thread.
    studio.OnEach("POST", "/api/complete", [this](const RecordedRequest&) {
      int n = ++answered;
      // Two events whose text joins to "note N".
      return Reply::Events({{"note ", "", false, "", ""}, {std::to_string(n), "", true, "", ""}});
    });
  }

  Context ctx = Context::Background();
  // Declared before client, because client is built from studio.Client() and members are
  // initialised in declaration order.
  StudioDouble studio;
  Connection client = studio.Client();
  std::atomic<int> answered{0};
  std::vector<wire::Message> history{{"user", "how do I add retries?"}, {"assistant", "wrap the call"}};
};

TEST_F(DraftNotesTest, EachBatchRefinesTheNotesOfTheOneBefore) {
  OfferModel(3643);  // budget 512
  AnswerWithNumberedNotes();
  // Two user batches plus one assistant batch make three summary requests.
  auto notes = client.DraftWorkbenchNotes(ctx, "m", "  pinned\r\nnotes ", HistoryNeedingBatches(2));
  ASSERT_TRUE(notes.ok()) << ErrorText(notes);
  EXPECT_EQ(*notes, "note 3");
  auto requests = studio.Requests("/api/complete");
  ASSERT_EQ(requests.size(), 3u);
  std::vector<std::string> seen_notes;
  for (const auto& r : requests) {
    Json body = r.JsonBody();
    EXPECT_EQ(body["prompt"], "");
    EXPECT_EQ(body["model"], "m");
    EXPECT_EQ(body["mode"], "workbench-summary");
    EXPECT_LE(body["context"].get<std::string>().size(), 512u);
    seen_notes.push_back(body["workbenchNotes"]);
  }
  // The first batch gets the pinned notes in normalised form; each later batch gets the note
  // returned for the batch before it.
  EXPECT_EQ(seen_notes, (std::vector<std::string>{"pinned\nnotes", "note 1", "note 2"}));
  // The last batch holds only the assistant message.
  EXPECT_EQ(requests[2].JsonBody()["context"], R"([{"role":"assistant","content":"a"}])");
}

TEST_F(DraftNotesTest, TranscriptNeedingThirteenBatchesSendsNothing) {
  OfferModel(3643);
  AnswerWithNumberedNotes();
  EXPECT_EQ(ErrorText(client.DraftWorkbenchNotes(ctx, "m", "", HistoryNeedingBatches(12))),
            "the transcript needs too many requests. Choose a model with a larger context");
  // The refusal comes before any summary request is sent.
  EXPECT_TRUE(studio.Requests("/api/complete").empty());
  auto notes = client.DraftWorkbenchNotes(ctx, "m", "", HistoryNeedingBatches(11));
  ASSERT_TRUE(notes.ok()) << ErrorText(notes);
  EXPECT_EQ(studio.Requests("/api/complete").size(), 12u);
}

TEST_F(DraftNotesTest, BudgetComesFromTheRoute) {
  OfferModel(3642);  // budget 511
  EXPECT_EQ(ErrorText(client.DraftWorkbenchNotes(ctx, "m", "", history)),
            "choose a model with a larger context to draft notes");
  OfferModel(100);
  EXPECT_EQ(ErrorText(client.DraftWorkbenchNotes(ctx, "m", "", history)),
            "choose a model with a larger context to draft notes");
  // A model that the list does not offer is refused.
  EXPECT_EQ(ErrorText(client.DraftWorkbenchNotes(ctx, "other", "", history)), "this model route is unavailable");
  // None of the refusals reached /api/complete.
  EXPECT_TRUE(studio.Requests("/api/complete").empty());

  // A large route is capped at 16,000 bytes a batch.
  OfferModel(1000000);
  AnswerWithNumberedNotes();
  std::vector<wire::Message> big{{"user", std::string(20000, 'u')}, {"assistant", "a"}};
  // The test expects two summary requests, the first carrying a context of exactly the 16,000-byte
  // cap.
  ASSERT_TRUE(client.DraftWorkbenchNotes(ctx, "m", "", big).ok());
  auto requests = studio.Requests("/api/complete");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].JsonBody()["context"].get<std::string>().size(), 16000u);
}

TEST_F(DraftNotesTest, RefusesBadInputBeforeAskingTheServer) {
  EXPECT_EQ(ErrorText(client.DraftWorkbenchNotes(ctx, "m", "", {})),
            "complete an exchange before drafting workbench notes");
  EXPECT_EQ(ErrorText(client.DraftWorkbenchNotes(ctx, "m", "", {{"assistant", "a"}, {"user", "q"}})),
            "workbench exchanges must alternate user and assistant messages");
  EXPECT_EQ(ErrorText(client.DraftWorkbenchNotes(ctx, "m", "a\rb", history)),
            "enter up to 2,048 bytes of plain workbench notes");
  // Nothing at all was requested, not even the model list.
  EXPECT_TRUE(studio.Requests().empty());
}

TEST_F(DraftNotesTest, BadNoteReplies) {
  OfferModel(32768);
  struct Case {
    std::string name;
    Reply reply;
    std::string want;
  } cases[] = {
      {"too long after trimming", Reply::Events({{std::string(2049, 'n'), "", true, "", ""}}),
       "drafting notes from part 1 of 1: the model did not return a short plain-text note"},
      {"empty", Reply::Events({{"  \n ", "", true, "", ""}}),
       "drafting notes from part 1 of 1: the model did not return a short plain-text note"},
      {"not plain text", Reply::Events({{"a\x01", "", true, "", ""}}),
       "drafting notes from part 1 of 1: the model did not return a short plain-text note"},
      {"server failure", Reply::Failure(500, "model crashed"), "drafting notes from part 1 of 1: model crashed"},
      // Grows past 4,096 bytes and would then hang: the request must be abandoned at once.
      {"oversized", Reply::Stream({StreamStep::Event({std::string(4000, 'n'), "", false, "", ""}),
                                   StreamStep::Event({std::string(97, 'n'), "", false, "", ""}), StreamStep::Hold()}),
       "drafting notes from part 1 of 1: the model returned an oversized note"},
  };
  for (const auto& c : cases) {
    // On replaces the reply each round, so each case sees only its own.
    studio.On("POST", "/api/complete", c.reply);
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(ErrorText(client.DraftWorkbenchNotes(ctx, "m", "", history)), c.want) << c.name;
    // Bounds each case to 5 seconds. The oversized case fails this if the client waits on the Hold
    // instead of stopping after 4,000 + 97 = 4,097 bytes.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << c.name;
  }
  // Exactly 4,096 bytes is not oversized, but far too long for notes.
  studio.On("POST", "/api/complete", Reply::Events({{std::string(4096, 'n'), "", true, "", ""}}));
  EXPECT_EQ(ErrorText(client.DraftWorkbenchNotes(ctx, "m", "", history)),
            "drafting notes from part 1 of 1: the model did not return a short plain-text note");
  // Lets the stream left held by the oversized case finish, so its handler does not wait until the
  // double stops.
  studio.Release();
}

}  // namespace
}  // namespace tavix::studio
