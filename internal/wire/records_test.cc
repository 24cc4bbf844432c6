/*
 * Checks the JSON forms of the wire records and the agreement between the event decoders. Encode
 * and Decode run a record through ToJson and EncodeJson, and through ParseJson and FromJson, so
 * most cases also test round trips. These cases pin key order, which keys are left out, HTML
 * escaping, null reading and kind errors. DecodeEvent, DecodeEventInto and DecodeDeltaEvent are
 * each compared with parsing the whole document and then FromJson, including at shifted byte
 * offsets. Invalid UTF-8 and deep nesting must be refused by every reader.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "internal/base/json.h"
#include "internal/base/json_codec.h"
#include "internal/wire/chat_records.h"
#include "internal/wire/event.h"
#include "internal/wire/project_records.h"
#include "internal/wire/request.h"

namespace tavix::wire {
namespace {

template <class T>
std::string Encode(const T& record) {
  return EncodeJson(ToJson(record));
}

// Parse and read failures become test failures, but the record is still returned, so the caller's
// comparison also reports.
template <class T>
T Decode(std::string_view text) {
  auto json = ParseJson(text);
  EXPECT_TRUE(json.ok()) << text;
  T out;
  Status status = FromJson(*json, out);
  EXPECT_TRUE(status.ok()) << (status.ok() ? "" : status.error().Message());
  return out;
}

TEST(RequestJsonTest, EmptyRequestWritesOnlyTheAlwaysPresentKeys) {
  // Only prompt, model and mode are written when empty; every other key is left out.
  EXPECT_EQ(Encode(Request{}), R"({"prompt":"","model":"","mode":""})");
}

TEST(RequestJsonTest, FullRequestKeepsDeclaredKeyOrderAndEscapesHtml) {
  Request request;
  request.prompt = "fix <b> & go";
  request.model = "m1";
  request.mode = "edit-project";
  request.context = "ctx";
  request.newFiles = {"a/new.go"};
  request.history = {{"user", "q"}, {"assistant", "a"}};
  request.workbenchNotes = "notes";
  request.repositoryGuidance = {{"AGENTS.md", "be nice", 0, 0}};
  request.testEvidence = TestEvidence{"go", 1, "FAIL"};
  request.reviewFinding = "finding";
  request.readOnlyReferences = {{"ref.go", "x", 3, 4}};
  request.exactEdits = true;  // never written
  request.projectInstructions = "never written";
  EXPECT_EQ(Encode(request),
            R"({"prompt":"fix \u003cb\u003e \u0026 go","model":"m1","mode":"edit-project",)"
            R"("context":"ctx","newFiles":["a/new.go"],)"
            R"("history":[{"role":"user","content":"q"},{"role":"assistant","content":"a"}],)"
            R"("workbenchNotes":"notes","repositoryGuidance":[{"path":"AGENTS.md","content":"be nice"}],)"
            R"("testEvidence":{"profile":"go","exitCode":1,"output":"FAIL"},"reviewFinding":"finding",)"
            R"("readOnlyReferences":[{"path":"ref.go","content":"x","startLine":3,"endLine":4}]})");
  Request back = Decode<Request>(Encode(request));
  // exactEdits and projectInstructions are never written, so the decoded copy keeps their
  // defaults; they are reset here before the round trip is compared.
  request.exactEdits = false;
  request.projectInstructions.clear();
  EXPECT_EQ(back, request);
}

TEST(RequestJsonTest, TurnWritesRequestKeysFirst) {
  // A Turn writes all the Request keys first, then id, projectId, files and projectFiles.
  Turn turn;
  turn.prompt = "p";
  turn.model = "m";
  turn.mode = "chat";
  turn.id = "c1";
  turn.projectId = "p1";
  turn.files = {{"a.go", "x", 0, 0}};
  turn.projectFiles = {"f1"};
  EXPECT_EQ(Encode(turn),
            R"({"prompt":"p","model":"m","mode":"chat","id":"c1","projectId":"p1",)"
            R"("files":[{"path":"a.go","content":"x"}],"projectFiles":["f1"]})");
  EXPECT_EQ(Encode(Turn{}), R"({"prompt":"","model":"","mode":""})");
  EXPECT_EQ(Decode<Turn>(Encode(turn)), turn);
}

TEST(SourceTest, HasRange) {
  // A range exists when either line is nonzero.
  EXPECT_FALSE((Source{"a", "", 0, 0}).HasRange());
  EXPECT_TRUE((Source{"a", "", 2, 0}).HasRange());
  EXPECT_TRUE((Source{"a", "", 0, 2}).HasRange());
}

// Some records omit empty members (Event{} becomes {}), while others always write them (Model, and
// ChatDetail's empty arrays as []). A RetryRequest prompt of nullopt is left out, but an empty one
// is written, so absent and empty stay distinct.
TEST(RecordJsonTest, EncodedForms) {
  struct Case {
    std::string got, want;
  } cases[] = {
      {Encode(Event{}), "{}"},
      {Encode(Event{"d", "e", true, "i", "queued"}),
       R"({"delta":"d","error":"e","done":true,"id":"i","phase":"queued"})"},
      {Encode(Model{"m", "Model", "EU", 8192}),
       R"({"id":"m","name":"Model","location":"EU","contextMax":8192})"},
      {Encode(Model{}), R"({"id":"","name":"","location":"","contextMax":0})"},
      {Encode(Project{"p", "Demo", false}), R"({"id":"p","name":"Demo"})"},
      {Encode(Project{"p", "Demo", true}), R"({"id":"p","name":"Demo","hasInstructions":true})"},
      {Encode(ProjectInstructions{""}), R"({"instructions":""})"},
      {Encode(FileRef{"a.txt", 3, "", ""}), R"({"path":"a.txt","size":3})"},
      {Encode(ProjectFile{{"a.txt", 3, "https://x", "T"}, "f1"}),
       R"({"id":"f1","path":"a.txt","size":3,"url":"https://x","title":"T"})"},
      {Encode(Chat{"c", "T", 17, "code", "p"}),
       R"({"id":"c","title":"T","touched":17,"mode":"code","projectId":"p"})"},
      {Encode(ChatDetail{}),
       R"({"id":"","title":"","touched":0,"mode":"","projectId":"","messages":[],"files":[]})"},
      {Encode(SavedMessage{{"user", "hi"}, "m1"}), R"({"id":"m1","role":"user","content":"hi"})"},
      {Encode(BranchOrigin{}), R"({"chatId":"","messageId":"","title":""})"},
      {Encode(BranchRequest{"m", "a", ""}), R"({"messageId":"m","actionId":"a"})"},
      {Encode(BranchRequest{"m", "a", "T"}), R"({"messageId":"m","actionId":"a","title":"T"})"},
      {Encode(RetryRequest{"m", "a", "r", std::nullopt}),
       R"({"messageId":"m","actionId":"a","model":"r"})"},
      {Encode(RetryRequest{"m", "a", "r", ""}),
       R"({"messageId":"m","actionId":"a","model":"r","prompt":""})"},
      {Encode(ConversationSearch{"q", "", ""}), R"({"query":"q"})"},
      {Encode(ConversationSearch{"q", "p", "c"}), R"({"query":"q","projectId":"p","cursor":"c"})"},
      {Encode(ConversationMatch{{"c", "T", 1, "chat", "p"}, "ex", "m"}),
       R"({"id":"c","title":"T","touched":1,"mode":"chat","projectId":"p","excerpt":"ex","messageId":"m"})"},
      {Encode(ConversationSearchPage{}), R"({"matches":[]})"},
      {Encode(WorkbenchCopy{"", {}}), R"({"messages":[]})"},
      {Encode(WorkbenchCopy{"T", {{"user", "q"}}}),
       R"({"title":"T","messages":[{"role":"user","content":"q"}]})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// older, newer, origin, retryModel and revisedPrompt come after files and are written only when
// set.
TEST(RecordJsonTest, TranscriptPageOmitsEmptyOptionalMembers) {
  TranscriptPage page;
  page.id = "c";
  page.messages = {SavedMessage{{"user", "q"}, ""}};
  EXPECT_EQ(Encode(page),
            R"({"id":"c","title":"","touched":0,"mode":"","projectId":"",)"
            R"("messages":[{"id":"","role":"user","content":"q"}],"files":[]})");
  page.older = "o";
  page.newer = "n";
  page.origin = BranchOrigin{"c0", "m0", "Root"};
  page.retryModel = "r";
  page.revisedPrompt = true;
  std::string full = Encode(page);
  EXPECT_EQ(full,
            R"({"id":"c","title":"","touched":0,"mode":"","projectId":"",)"
            R"("messages":[{"id":"","role":"user","content":"q"}],"files":[],"older":"o","newer":"n",)"
            R"("origin":{"chatId":"c0","messageId":"m0","title":"Root"},"retryModel":"r","revisedPrompt":true})");
  EXPECT_EQ(Decode<TranscriptPage>(full), page);
}

TEST(RecordJsonTest, DecodingIgnoresUnknownKeysAndReadsNullAsEmpty) {
  auto detail = Decode<ChatDetail>(
      R"({"id":"c","extra":{"deep":[1,2]},"touched":9007199254740993,"messages":null,"files":[null,{"path":"f","size":2}]})");
  EXPECT_EQ(detail.id, "c");
  EXPECT_EQ(detail.touched, 9007199254740993);
  EXPECT_TRUE(detail.messages.empty());
  ASSERT_EQ(detail.files.size(), 2u);
  EXPECT_EQ(detail.files[0], FileRef{});
  EXPECT_EQ(detail.files[1], (FileRef{"f", 2, "", ""}));

  // A null optional stays disengaged, while an empty string engages it. A null document reads as a
  // default Event.
  EXPECT_FALSE(Decode<TranscriptPage>(R"({"origin":null})").origin.has_value());
  EXPECT_FALSE(Decode<RetryRequest>(R"({"prompt":null})").prompt.has_value());
  EXPECT_EQ(Decode<RetryRequest>(R"({"prompt":""})").prompt, std::optional<std::string>(""));
  EXPECT_EQ(Decode<Event>("null"), Event{});
}

TEST(RecordJsonTest, DecodingRefusesWrongKinds) {
  // Wrong kinds: a number as delta, a string as done, an array or string as the whole event, and
  // 1.5 as id.
  const char* bad[] = {
      R"({"delta":5})", R"({"done":"yes"})", R"([1])", R"("text")", R"({"id":1.5})",
  };
  for (const char* text : bad) {
    auto json = ParseJson(text);
    ASSERT_TRUE(json.ok()) << text;
    Event event;
    EXPECT_FALSE(FromJson(*json, event).ok()) << text;
  }
  // A fraction is refused for an integer member, and a wrong kind is refused inside a list item or
  // a list.
  auto json = ParseJson(R"({"contextMax":1.5})");
  Model model;
  EXPECT_FALSE(FromJson(*json, model).ok());
  json = ParseJson(R"({"history":[{"role":7}]})");
  Request request;
  EXPECT_FALSE(FromJson(*json, request).ok());
  json = ParseJson(R"({"newFiles":[1]})");
  EXPECT_FALSE(FromJson(*json, request).ok());
}

TEST(DecodeEventTest, AgreesWithDecodingTheDocument) {
  // The payloads cover duplicate keys (the last one wins, even null), wrong kinds, other top-level
  // kinds, trailing text, escapes, white space and cut-off text. They also include texts the quick
  // reader must either take or leave to the parser.
  const char* payloads[] = {
      R"({"delta":"a","done":true,"id":"x","phase":"queued","error":""})",
      R"({"delta":5,"delta":"last wins"})",
      R"({"delta":"first","delta":null})",
      R"({"delta":"x","done":"yes"})",
      R"({"done":1})",
      R"({"id":{"nested":{"delta":"not me"}},"delta":"me"})",
      R"({"other":[{"delta":"deep"}],"phase":"running"})",
      R"({"delta":["a"]})",
      R"({"error":false,"delta":7})",
      R"(null)",
      R"([{"delta":"a"}])",
      R"("delta")",
      R"(1.5)",
      R"({"delta":"a"} trailing)",
      R"({"delta":"\u00e9\ud83d\ude00\n"})",
      R"({)",
      "",
      // Texts the quick reader of common events takes or must hand back to the parser.
      " \t\r\n{ \"delta\" : \"a\\\"b\\\\c\\/d\\b\\f\\n\\r\\t\" , \"done\" : false } \n",
      R"({"delta":"\u0000\u001f\u00E9\u20ac"})",
      R"({"delta":"\ud800"})",
      R"({"delta":"\u12"})",
      R"({"delta":"\x"})",
      "{\"delta\":\"tab\there\"}",
      R"({"d\u0065lta":"escaped key"})",
      R"({"id":"a","id":true,"phase":null})",
      R"({"delta":tru})",
      R"({"delta":"a",})",
      R"({"delta":"a"}})",
      R"({})",
      R"({"done":true,"done":false})",
      R"({"café":"x","delta":"y"})",
  };
  for (const char* payload : payloads) {
    auto streamed = DecodeEvent(payload);
    auto document = ParseJson(payload);
    // When the document does not parse, DecodeEvent must fail too; its message is not compared
    // here.
    if (!document.ok()) {
      EXPECT_FALSE(streamed.ok()) << payload;
      continue;
    }
    Event event;
    Status status = FromJson(*document, event);
    // When the document parses, both readers must agree on success, and then on the event or on
    // the exact message.
    ASSERT_EQ(streamed.ok(), status.ok()) << payload;
    if (status.ok()) {
      EXPECT_EQ(*streamed, event) << payload;
    } else {
      EXPECT_EQ(streamed.error().Message(), status.error().Message()) << payload;
    }
  }
  EXPECT_EQ(DecodeEvent(R"({"delta":5,"delta":"last wins"})")->delta, "last wins");
}

// The quick reader scans text in blocks of sixteen and eight bytes: every case is tried with the
// bytes that matter at each place of a block, and into one reused event, whose members must all
// come from the latest payload.
TEST(DecodeEventTest, ReusedEventAgreesWithTheDocumentAtEveryOffset) {
  // Each tail follows a text of 0 to 19 a's, so every byte that matters lands at each place of the
  // scanning blocks. Tails that never close the text must fail in both readers.
  const std::string tails[] = {
      "\"}",                                  // plain text ends
      "\\n\"}",                               // an escape right before the end
      "\\\"}",                                // an escaped quote: the text never ends
      "\\",                                   // the payload ends inside an escape
      "\\u00e",                               // or inside a \u escape
      "\\u00E9\\u20AC\"}",                    // upper-case hex
      "\\ud83d\\ude00\"}",                    // a surrogate pair
      "\\ud83d\"}",                           // a lone high half
      "\\ude00\\ud83d\"}",                    // halves in the wrong order
      "\\ud83d\\u0041\"}",                    // a high half before something else
      "\\ud83d\\ude0\"}",                     // a pair cut short
      "\\ud83dx\"}",                          // a high half before plain text
      "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"}",  // two-, three- and four-byte characters
      "\xc3\"}",                              // a character cut short
      "\xff\"}",                              // a byte that never starts one
      "\xed\xa0\x80\"}",                      // an encoded surrogate
      "\x01\"}",                              // a control character
      "\x1f\"}",
      "\x7f\"}",                              // DEL is text
      "\"  ,\"done\":true,\"id\":\"x\"}",
      "\",\"delta\":\"again\"}",
      "\",\"unknown\":\"a\\tb\",\"phase\":\"running\"}",
  };
  // Every member starts out set, so any member the decoder forgets to reset shows up as a
  // mismatch.
  Event reused;
  reused.delta = "left over";
  reused.error = "left over";
  reused.done = true;
  reused.id = "left over";
  reused.phase = "left over";
  for (const std::string& tail : tails) {
    for (size_t pad = 0; pad < 20; ++pad) {
      const std::string payload = "{\"delta\":\"" + std::string(pad, 'a') + tail;
      auto document = ParseJson(payload);
      Status status = DecodeEventInto(payload, reused);
      ASSERT_EQ(status.ok(), document.ok()) << payload;
      // After a failure, only the failure itself is compared, not what is left in reused.
      if (!status.ok()) continue;
      Event expected;
      ASSERT_TRUE(FromJson(*document, expected).ok()) << payload;
      EXPECT_EQ(reused, expected) << payload;
    }
  }
  // Members missing from the latest payload go back to their initial values.
  ASSERT_TRUE(DecodeEventInto(R"({"delta":"a","error":"e","done":true,"id":"i","phase":"p"})", reused).ok());
  ASSERT_TRUE(DecodeEventInto(R"({"phase":"queued"})", reused).ok());
  EXPECT_EQ(reused, (Event{.phase = "queued"}));
}

// The reader of plain delta events takes a payload only when the full decoder reads it as an
// event with that delta and nothing else; every other payload is left to the full decoder.
TEST(DecodeEventTest, DeltaEventsAgreeWithTheFullDecoder) {
  struct Case {
    std::string payload;
    // quick marks a payload that DecodeDeltaEvent must take.
    bool quick;  // taken by the delta reader
  } cases[] = {
      {R"({"delta":"Hello"})", true},
      {R"({"delta":""})", true},
      {"{\"delta\":\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\"}", true},
      {R"({"delta":"\"quoted\" \u003ctag\u003e \u0026 \\ \/ \b\f\n\r\t"})", true},
      {R"({"delta":"\ud83d\ude00 \u00e9\u20AC"})", true},
      // Escapes and characters the parser refuses.
      {R"({"delta":"\ud800"})", false},
      {R"({"delta":"\udc00\ud800"})", false},
      {R"({"delta":"\u12"})", false},
      {R"({"delta":"\x"})", false},
      {"{\"delta\":\"a\xff\"}", false},
      {"{\"delta\":\"\xc3\"}", false},
      {"{\"delta\":\"\xed\xa0\x80\"}", false},
      {"{\"delta\":\"\xc0\xaf\"}", false},
      {"{\"delta\":\"tab\there\"}", false},
      {R"({"delta":"a\"})", false},
      {R"({"delta":"a)", false},
      // Other shapes: white space, more members, repeated members, other kinds, trailing text.
      {R"( {"delta":"a"})", false},
      {R"({"delta":"a"} )", false},
      {R"({ "delta":"a"})", false},
      {R"({"delta" :"a"})", false},
      {R"({"delta": "a"})", false},
      {R"({"delta":"a" })", false},
      {R"({"delta":"a","done":true,"id":"x"})", false},
      {R"({"delta":"a","error":"model overloaded"})", false},
      {R"({"delta":"a","unknown":1})", false},
      {R"({"delta":"a","delta":"b"})", false},
      {R"({"delta":"a","delta":null})", false},
      {R"({"delta":null})", false},
      {R"({"delta":5})", false},
      {R"({"delta":["a"]})", false},
      {R"({"delta":"a"}})", false},
      {R"({"delta":"a"},{"delta":"b"})", false},
      {R"({"delta":"a"}x)", false},
      {R"({"d\u0065lta":"a"})", false},
      {R"({"deltas":"a"})", false},
      {R"({"delta":"a"}")", false},
      {R"({"delta":})", false},
      {R"({"delta":)", false},
      {"", false},
  };
  // scratch starts non-empty and is shared across all cases, so leftover content from earlier
  // calls would show up in a wrong delta.
  std::string scratch = "left over";
  constexpr std::string_view kStart = "{\"delta\":\"";
  for (const Case& c : cases) {
    // Padding at the start of the text moves the bytes that matter across the reader's
    // sixteen-byte blocks.
    const size_t pads = c.payload.starts_with(kStart) ? 20 : 1;
    for (size_t pad = 0; pad < pads; ++pad) {
      std::string payload = c.payload;
      // The p's go right after the opening quote, so they become the start of the delta. For a
      // payload shorter than the prefix the position is clamped, but pad is then always 0.
      payload.insert(std::min(kStart.size(), payload.size()), std::string(pad, 'p'));
      std::string_view delta;
      const bool quick = DecodeDeltaEvent(payload, scratch, delta);
      EXPECT_EQ(quick, c.quick) << payload;
      auto full = DecodeEvent(payload);
      // A taken payload must decode fully to an event holding that delta and nothing else. A
      // refused one is only checked for the refusal.
      if (quick) {
        ASSERT_TRUE(full.ok()) << payload;
        EXPECT_EQ(*full, (Event{.delta = std::string(delta)})) << payload;
      }
    }
  }
}

TEST(JsonDecodeTest, InvalidUtf8IsRefused) {
  // The four cases are a byte that never starts a character, a cut sequence, an encoded surrogate
  // and an over-long form. All three readers must refuse each one.
  const std::string bad[] = {
      "{\"delta\":\"a\xff" "b\"}",          // a byte that never starts a character
      "{\"delta\":\"\xc3\"}",              // a character cut short
      "{\"delta\":\"\xed\xa0\x80\"}",     // an encoded surrogate
      "{\"delta\":\"\xc0\xaf\"}",          // an over-long form
  };
  for (const std::string& text : bad) {
    EXPECT_FALSE(DecodeEvent(text).ok()) << text;
    EXPECT_FALSE(ParseJson(text).ok()) << text;
    EXPECT_FALSE(ParseFirstJson(text).ok()) << text;
  }
  // Valid two- and three-byte characters come through unchanged.
  auto ok = DecodeEvent("{\"delta\":\"caf\xc3\xa9 \xe2\x82\xac\"}");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->delta, "caf\xc3\xa9 \xe2\x82\xac");
}

TEST(JsonDecodeTest, DeepNestingIsRefusedByEveryReader) {
  // Deep nesting in a member the event reader would otherwise skip: the object itself is the
  // first level.
  auto nested = [](size_t arrays) {
    // The outer object counts as one level, so n arrays make a depth of n + 1. kMaxJsonDepth - 1
    // arrays reach exactly the limit, and kMaxJsonDepth arrays pass it by one.
    return "{\"delta\":\"a\",\"other\":" + std::string(arrays, '[') + std::string(arrays, ']') + "}";
  };
  EXPECT_TRUE(DecodeEvent(nested(kMaxJsonDepth - 1)).ok());
  std::string deep = nested(kMaxJsonDepth);
  auto event = DecodeEvent(deep);
  auto whole = ParseJson(deep);
  auto first = ParseFirstJson(deep);
  // A null entry means that reader accepted the text, which fails the assertion. Every refusal
  // must carry the same message.
  for (const Error* error : {event.ok() ? nullptr : &event.error(),
                             whole.ok() ? nullptr : &whole.error(),
                             first.ok() ? nullptr : &first.error()}) {
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->Message(), "json: nesting deeper than 128 levels");
  }
}

}  // namespace
}  // namespace tavix::wire
