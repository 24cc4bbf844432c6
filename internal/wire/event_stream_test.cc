/*
 * Checks the event-stream reader and the turn reader against in-memory streams, feeding each
 * stream through StringReader at several piece sizes so that lines, line ends and events fall
 * across reads. ReadAll gathers every payload ReadSSE hands over together with its final status,
 * and Turn gathers the deltas, phases and identifier that a turn produces. BrokenReader stands in
 * for a connection that fails after its text, which shows how partial events and read errors are
 * handled. Size cases use the header's limits, so the boundaries follow those constants.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/wire/event_stream.h"

namespace tavix::wire {
namespace {

// Every test stream is also read in small pieces, so that lines and line ends split across reads.
const size_t kChunkSizes[] = {1, 2, 3, 7, 4096, static_cast<size_t>(-1)};

// items keeps payloads in delivery order; status is what ReadSSE returned.
struct Payloads {
  std::vector<std::string> items;
  Status status;
};

// Each payload is copied into an owned string, so items does not depend on the lifetime of the
// view passed to the callback.
Payloads ReadAll(std::string_view stream, size_t chunk) {
  Payloads out;
  StringReader reader(stream, chunk);
  out.status = ReadSSE(reader, [&](std::string_view payload) {
    out.items.emplace_back(payload);
    return OkStatus();
  });
  return out;
}

// Fails after serving its text, like a connection that breaks.
class BrokenReader : public ByteReader {
 public:
  explicit BrokenReader(std::string_view text) : text_(text) {}
  // Each call serves the remaining text through a fresh StringReader and then drops the bytes it
  // served. Once nothing is left, every later call returns the error, so all the text is delivered
  // before the failure.
  Result<size_t> Read(char* buffer, size_t size) override {
    if (text_.empty()) return Error("connection reset by peer");
    StringReader reader(text_);
    size_t n = *reader.Read(buffer, size);
    text_.remove_prefix(n);
    return n;
  }

 private:
  std::string_view text_;
};

// The cases cover the data-line rules. Only the first space after "data:" is removed. A line of
// "data" with no colon, or "DATA:", is not a data line. Only a line feed, with or without a
// carriage return before it, ends a line, so a lone carriage return stays in the value.
TEST(ReadSSETest, PayloadForms) {
  struct Case {
    std::string name, stream;
    std::vector<std::string> want;
  } cases[] = {
      {"no space", "data:x\n\n", {"x"}},
      {"one space", "data: x\n\n", {"x"}},
      {"two spaces keep one", "data:  x\n\n", {" x"}},
      {"lines joined", "data: a\ndata: b\n\n", {"a\nb"}},
      {"crlf", "data: a\r\ndata: b\r\n\r\ndata: c\r\n\r\n", {"a\nb", "c"}},
      {"blank line without data", "\n\n\ndata: a\n\n\n", {"a"}},
      {"other lines ignored", "event: x\nid: 3\nretry: 10\n: comment\ndata\nDATA: y\ndata: a\n\n", {"a"}},
      {"empty value", "data:\n\n", {""}},
      {"unfinished event dropped", "data: a\n\ndata: b\n", {"a"}},
      {"unfinished line dropped", "data: a\n\ndata: b", {"a"}},
      {"lone cr kept inside value", "data: a\rb\n\n", {"a\rb"}},
  };
  // Every case must give the same payloads at every piece size.
  for (const auto& c : cases) {
    for (size_t chunk : kChunkSizes) {
      Payloads got = ReadAll(c.stream, chunk);
      EXPECT_TRUE(got.status.ok()) << c.name;
      EXPECT_EQ(got.items, c.want) << c.name << " chunk " << chunk;
    }
  }
}

// With a limit of 262144, a holds 131072 bytes and b holds 131071. Joined by one line feed, that
// makes 131072 + 1 + 131071 = 262144 bytes, exactly the limit. The over case adds one more b, for
// 262145.
TEST(ReadSSETest, EventDataLimitCountsJoinedValues) {
  // Two values joined by a line feed: exactly the limit is accepted.
  std::string a(kMaxEventData / 2, 'a');
  std::string b(kMaxEventData - a.size() - 1, 'b');
  std::string exact = "data:" + a + "\ndata:" + b + "\n\n";
  // Only the 4096-byte piece size and the whole-stream read are tried here.
  for (size_t chunk : {size_t{4096}, static_cast<size_t>(-1)}) {
    Payloads got = ReadAll(exact, chunk);
    ASSERT_TRUE(got.status.ok());
    ASSERT_EQ(got.items.size(), 1u);
    EXPECT_EQ(got.items[0].size(), kMaxEventData);
  }
  std::string over = "data:" + a + "\ndata:" + b + "b\n\n";
  Payloads got = ReadAll(over, 4096);
  ASSERT_FALSE(got.status.ok());
  EXPECT_TRUE(Is(got.status.error(), ErrEventTooLarge()));
  EXPECT_EQ(got.status.error().Message(), "event exceeded size limit");

  // The optional space counts before it is removed.
  std::string spaced = "data:" + a + "\ndata: " + b + "\n\n";
  EXPECT_FALSE(ReadAll(spaced, 4096).status.ok());
}

TEST(ReadSSETest, LineLimitIncludesTheLineFeed) {
  // "data:" (5 bytes) plus 262138 x's plus the line feed makes 262144 bytes, exactly the line
  // limit. The payload keeps 262138 bytes.
  std::string longest = "data:" + std::string(kMaxStreamLine - 6, 'x') + "\n\n";
  Payloads got = ReadAll(longest, 1000);
  ASSERT_TRUE(got.status.ok());
  ASSERT_EQ(got.items.size(), 1u);
  EXPECT_EQ(got.items[0].size(), kMaxStreamLine - 6);

  // ": " (2 bytes) plus 262142 bytes plus the line feed makes 262145 bytes, one over the limit,
  // even though a comment line is never used.
  std::string too_long = ": " + std::string(kMaxStreamLine - 2, 'x') + "\n";
  got = ReadAll(too_long, 1000);
  ASSERT_FALSE(got.status.ok());
  EXPECT_TRUE(Is(got.status.error(), ErrStreamLineTooLong()));

  // A 300 KiB line that never ends stops the reader once the limit is passed.
  std::string endless(300 * 1024, 'y');
  // The 307200-byte line has no line feed and arrives in a single read, so the limit must be
  // enforced on bytes still pending, not only on finished lines.
  got = ReadAll(endless, static_cast<size_t>(-1));
  ASSERT_FALSE(got.status.ok());
  EXPECT_TRUE(Is(got.status.error(), ErrStreamLineTooLong()));
}

TEST(ReadSSETest, CallbackErrorAndReadErrorStopReading) {
  StringReader reader("data: a\n\ndata: b\n\n");
  int calls = 0;
  Error stop("stop here");
  // The first callback error ends reading: calls stays 1 although a second event follows, and Is
  // matches the very error returned.
  Status status = ReadSSE(reader, [&](std::string_view) -> Status {
    ++calls;
    return stop;
  });
  ASSERT_FALSE(status.ok());
  EXPECT_TRUE(Is(status.error(), stop));
  EXPECT_EQ(calls, 1);

  // "a" is complete before the failure. "data: b" is still unfinished when the read fails, so it
  // is never passed on, and the read error comes back unchanged.
  BrokenReader broken("data: a\n\ndata: b\n");
  std::vector<std::string> items;
  status = ReadSSE(broken, [&](std::string_view p) {
    items.emplace_back(p);
    return OkStatus();
  });
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().Message(), "connection reset by peer");
  EXPECT_EQ(items, std::vector<std::string>{"a"});
}

struct TurnResult {
  std::string deltas;
  std::vector<std::string> phases;
  // id starts as an error that Turn always overwrites.
  Result<std::string> id = Error("not read");
};

// Pieces of three bytes by default. with_phases picks the reader with a phase callback over the
// one without.
TurnResult Turn(std::string_view stream, bool with_phases, size_t chunk = 3) {
  TurnResult out;
  StringReader reader(stream, chunk);
  auto on_delta = [&](std::string_view d) { out.deltas.append(d); };
  if (with_phases) {
    out.id = ReadTurnWithProgress(reader, on_delta,
                                  [&](std::string_view p) { out.phases.emplace_back(p); });
  } else {
    out.id = ReadTurn(reader, on_delta);
  }
  return out;
}

// "warming" is not one of the phases passed on. The done event's own "lo" is still delivered,
// while the event after it is never read.
TEST(ReadTurnTest, DeltasPhasesAndIdentifier) {
  std::string stream =
      "data: {\"phase\":\"queued\"}\n\n"
      "data: {\"phase\":\"warming\"}\n\n"
      "data: {\"phase\":\"running\"}\n\n"
      "data: {\"delta\":\"Hel\"}\n\n"
      "data: {\"delta\":\"lo\",\"done\":true,\"id\":\"chat-7\"}\n\n"
      "data: {\"delta\":\"never read\"}\n\n";
  TurnResult got = Turn(stream, true);
  ASSERT_TRUE(got.id.ok());
  EXPECT_EQ(*got.id, "chat-7");
  EXPECT_EQ(got.deltas, "Hello");
  EXPECT_EQ(got.phases, (std::vector<std::string>{"queued", "running"}));

  got = Turn(stream, false);
  ASSERT_TRUE(got.id.ok());
  EXPECT_EQ(got.deltas, "Hello");
  EXPECT_TRUE(got.phases.empty());
}

// Plain delta events take a quicker way than the others; in one stream, read in pieces of every
// size, both must give their text in order, escaped text included, and a refused plain-looking
// event must stop the turn with the decoder's error.
TEST(ReadTurnTest, PlainAndOtherEventsInterleave) {
  const std::string stream =
      "data: {\"delta\":\"caf\xc3\xa9 \\\"q\\\" \\u003ctag\\u003e \"}\n\n"
      "data: {\"delta\":\"" + std::string(40, 'x') + "\\n\"}\r\n\r\n"
      "data: { \"delta\": \"spaced\" }\n\n"
      "data: {\"delta\":\"\\ud83d\\ude00\",\"phase\":\"running\"}\n\n"
      "data: {\"delta\":\"\"}\n\n"
      "data: {\"delta\":\"end\"}\n\n"
      "data: {\"done\":true,\"id\":\"chat-9\"}\n\n";
  // The literal is split before "end" because C++ would otherwise read the e as another hex digit
  // of \x80.
  const std::string want = "caf\xc3\xa9 \"q\" <tag> " + std::string(40, 'x') +
                           "\nspaced\xf0\x9f\x98\x80" "end";
  for (size_t chunk : kChunkSizes) {
    TurnResult got = Turn(stream, true, chunk);
    ASSERT_TRUE(got.id.ok()) << chunk;
    EXPECT_EQ(*got.id, "chat-9");
    EXPECT_EQ(got.deltas, want) << chunk;
    EXPECT_EQ(got.phases, std::vector<std::string>{"running"}) << chunk;
  }
  // The lone high surrogate is refused after "a" has already been delivered, so earlier deltas
  // stand and the decoder's message becomes the turn's error.
  TurnResult bad = Turn("data: {\"delta\":\"a\"}\n\ndata: {\"delta\":\"\\ud800\"}\n\n", false);
  ASSERT_FALSE(bad.id.ok());
  EXPECT_EQ(bad.id.error().Message(), "invalid JSON");
  EXPECT_EQ(bad.deltas, "a");
}

TEST(ReadTurnTest, DoneAloneGivesEmptyIdentifier) {
  // A done event without an id yields an empty identifier rather than an error.
  TurnResult got = Turn("data: {\"done\":true}\r\n\r\n", false);
  ASSERT_TRUE(got.id.ok());
  EXPECT_EQ(*got.id, "");
}

// If an event carries both a delta and an error, the delta is not delivered. A done event with no
// closing blank line is dropped with its event, so the stream counts as incomplete.
TEST(ReadTurnTest, Failures) {
  struct Case {
    std::string name, stream, want_error, want_deltas;
  } cases[] = {
      {"server error wins over delta", "data: {\"delta\":\"a\"}\n\ndata: {\"delta\":\"b\",\"error\":\"model overloaded\"}\n\n",
       "model overloaded", "a"},
      {"ends without done", "data: {\"delta\":\"a\"}\n\n", "response ended before completion", "a"},
      {"done without blank line", "data: {\"done\":true,\"id\":\"x\"}\n",
       "response ended before completion", ""},
      {"empty stream", "", "response ended before completion", ""},
      {"not json", "data: {\"delta\":\n\n", "invalid JSON", ""},
      {"wrong kind", "data: [\"delta\"]\n\n", "json: cannot unmarshal array into Event", ""},
  };
  for (const auto& c : cases) {
    TurnResult got = Turn(c.stream, true);
    ASSERT_FALSE(got.id.ok()) << c.name;
    EXPECT_EQ(got.id.error().Message(), c.want_error) << c.name;
    EXPECT_EQ(got.deltas, c.want_deltas) << c.name;
  }
  TurnResult incomplete = Turn("", false);
  // The incomplete error is the shared one that Is recognises, not only a matching message.
  EXPECT_TRUE(Is(incomplete.id.error(), ErrResponseIncomplete()));
}

TEST(ReadTurnTest, SizeAndReadErrorsPassUnchanged) {
  // Two lines, each within the line limit, that together pass the event limit.
  std::string huge = "data: {\"delta\":\"" + std::string(200000, 'x') + "\ndata: " +
                     std::string(100000, 'y') + "\"}\n\n";
  TurnResult got = Turn(huge, false, 65536);
  ASSERT_FALSE(got.id.ok());
  EXPECT_TRUE(Is(got.id.error(), ErrEventTooLarge()));

  // The read error is returned as is, not replaced by the incomplete error, and the delta received
  // before it stays delivered.
  BrokenReader broken("data: {\"delta\":\"a\"}\n\n");
  std::string deltas;
  auto id = ReadTurn(broken, [&](std::string_view d) { deltas.append(d); });
  ASSERT_FALSE(id.ok());
  EXPECT_EQ(id.error().Message(), "connection reset by peer");
  EXPECT_EQ(deltas, "a");
}

}  // namespace
}  // namespace tavix::wire
