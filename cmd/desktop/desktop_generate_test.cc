// Generate through the bridge table for Ask, Plan and synced prompts: the checks and their order,
// the admission, the request sent to the stand-in Studio server, the streamed events, what the
// workbench records, and Stop at every stage.
#include <gtest/gtest.h>

#include <thread>

#include "cmd/desktop/generation_test_fixture.h"

namespace tavix::desktop {
namespace {

using namespace std::chrono_literals;
using studio::testing::Reply;
using studio::testing::StreamStep;
using studio::testing::StudioDouble;

// Error text that Generate returns whenever Stop ends a request, whether Stop comes mid-stream or
// after the server has already sent its final event.
constexpr char kStopped[] = "generation stopped";

// Builds an event that carries only a text fragment, with done false. The other fields hold, in
// order, a reported error (see "reported error" below), the chat id a synced turn returns, and a
// queue status such as "queued" or "running".
wire::Event Delta(std::string text) { return wire::Event{std::move(text), "", false, "", ""}; }
// Builds the closing event of a reply. A synced turn hands the id back as its chatId, as "chat-42"
// shows below; a local Ask leaves it empty.
wire::Event Done(std::string id = "") { return wire::Event{"", "", true, std::move(id), ""}; }

// Each case starts from a valid Ask and changes one thing, so the expected message shows which
// check fires. Where a case holds two faults, such as a 41-byte id together with a bad mode, the
// message shows which check runs first.
TEST_F(GenerationTest, RefusesInvalidRequestsInOrderBeforeAnythingIsSent) {
  struct Case {
    std::string name;
    std::function<void(Generation&)> change;
    std::string error;
  };
  // Only the finding is set; the follow-up cases need just its presence to trip the rule.
  project::GitReviewFollowUp follow_up;
  follow_up.finding = "fix it";
  // One message covers the blank prompt, the bad or empty id and too many files, so these checks
  // cannot be told apart by their text.
  const std::string kEightFiles = "enter a prompt and select at most eight files";
  const std::string kUseEdit = "use Edit mode to create, move, or remove files";
  const std::string kFollowUp = "a Git review follow-up can only edit existing reviewed files";
  const std::string kTestSuite = "choose a test suite for an Ask or Plan prompt in the local workbench";
  const std::string kSyncMode = "choose Chat or Code in the synced project";
  // Several cases carry a second fault on purpose. "project files outside sync" also sets a test
  // suite, "unknown test suite" also sets a bad chat mode, and "sync with guidance" also sets a
  // bad chat mode. Each still expects the earlier check's message, which pins the order: project
  // files, then test suite, then guidance, then chat mode.
  std::vector<Case> cases = {
      {"blank prompt", [](Generation& g) { g.prompt = " \n\t "; }, kEightFiles},
      {"41-byte id before a bad mode", [](Generation& g) { g.id = std::string(41, '1'); g.mode = "x"; }, kEightFiles},
      {"empty id", [](Generation& g) { g.id = ""; }, kEightFiles},
      {"five files and four read-only", [](Generation& g) {
         // Five editable files plus four read-only ones make nine, one over the eight-file limit,
         // so the read-only files count toward the limit.
         g.mode = "edit";
         g.files = {"a.go", "b.go", "c.go", "d.go", "e.go"};
         g.readOnlyFiles = {"f.go", "g.go", "h.go", "i.go"};
       }, kEightFiles},
      {"unknown mode", [](Generation& g) { g.mode = "review"; }, "unknown workspace mode"},
      {"edit without files", [](Generation& g) { g.mode = "edit"; },
       "select an existing file or enter a new file path before requesting an edit"},
      {"new file in ask", [](Generation& g) { g.newFiles = {"c.go"}; g.readOnlyFiles = {"b.go"}; }, kUseEdit},
      {"move in plan", [](Generation& g) { g.mode = "plan"; g.moveFiles = {"a.go:c.go"}; }, kUseEdit},
      {"removal in ask", [](Generation& g) { g.removeFiles = {"a.go"}; }, kUseEdit},
      {"read-only in ask", [](Generation& g) { g.readOnlyFiles = {"a.go"}; },
       "read-only edit references are available in Edit mode"},
      {"follow-up in ask", [&](Generation& g) { g.gitFollowUp = follow_up; g.projectFiles = {"p"}; }, kFollowUp},
      {"follow-up with a new file", [&](Generation& g) {
         // The Edit mode and the existing file pass the earlier checks, so only the new file
         // breaks the follow-up rule.
         g.mode = "edit"; g.files = {"a.go"}; g.newFiles = {"c.go"}; g.gitFollowUp = follow_up;
       }, kFollowUp},
      {"project files outside sync", [](Generation& g) { g.projectFiles = {"p1"}; g.testProfile = "ruby"; },
       "select up to eight project files in a synced conversation"},
      {"nine project files", [](Generation& g) {
         // A synced code turn passes every earlier check, leaving the count of nine as the only
         // fault.
         g.sync = true; g.chatMode = "code";
         g.projectFiles = std::vector<std::string>(9, "p");
       }, "select up to eight project files in a synced conversation"},
      {"test suite in edit", [](Generation& g) { g.mode = "edit"; g.files = {"a.go"}; g.testProfile = "go"; }, kTestSuite},
      {"unknown test suite", [](Generation& g) { g.testProfile = "ruby"; g.sync = true; g.chatMode = "x"; }, kTestSuite},
      {"sync with guidance", [](Generation& g) { g.sync = true; g.chatMode = "x"; g.useRepositoryGuidance = true; },
       "synced conversations use their project instructions"},
      {"sync in plan", [](Generation& g) { g.sync = true; g.mode = "plan"; g.chatMode = "code"; }, kSyncMode},
      {"sync with another chat mode", [](Generation& g) { g.sync = true; g.chatMode = "edit"; }, kSyncMode},
  };
  // Each case gets a fresh Ask, so changes from earlier cases never carry over.
  for (const Case& c : cases) {
    Generation g = Ask("Explain a.");
    c.change(g);
    EXPECT_EQ(ErrorText(Generate(g)), c.error) << c.name;
  }
  // Refusal happens before admission, so neither endpoint saw a request, the desktop is idle and
  // no history was recorded.
  EXPECT_TRUE(Completions().empty());
  EXPECT_TRUE(studio.Requests("/api/sync/turn").empty());
  EXPECT_TRUE(Idle());
  EXPECT_TRUE(History().empty());
}

TEST_F(GenerationTest, AdmissionNeedsATokenAPairedProjectNoPendingWorkAndAFolderForFiles) {
  // A second Desktop that never connected is called directly through the table, because the
  // fixture's own desktop is already connected.
  Desktop unconnected(tree.path());
  EXPECT_EQ(ErrorText(table.Call(unconnected, "Generate", Json::array({ToJson(Ask("Hi"))}))),
            "connect your Studio token first");

  // Admitting an operation by hand marks the desktop busy. Ending it with the same CancelFunc
  // frees the desktop for the rest of the test.
  CancelFunc running = DesktopTestAccess::AdmitOperation(*desktop);
  EXPECT_EQ(ErrorText(Generate(Ask("Hi"))), "finish the current generation or review first");
  DesktopTestAccess::EndOperation(*desktop, running);

  // A folder is needed only when files, guidance or a test suite are involved.
  desktop->shutdown();
  // The empty path opens the desktop with no folder.
  desktop = std::make_unique<Desktop>("");
  StartDesktop();
  // The project lookup answers 404, so Connect still succeeds but leaves no synced project, which
  // the synced prompt below runs into.
  studio.On("GET", "/api/sync/project", Reply::Failure(404, "no project"));
  ASSERT_TRUE(Connect().ok());
  EXPECT_EQ(ErrorText(Generate(Ask("Hi", {"a.go"}))), "open a project before selecting files");
  Generation guided = Ask("Hi");
  guided.useRepositoryGuidance = true;
  EXPECT_EQ(ErrorText(Generate(guided)), "open a project before selecting files");
  Generation synced = Ask("Hi");
  synced.sync = true;
  synced.chatMode = "chat";
  EXPECT_EQ(ErrorText(Generate(synced)), "connect a project sync token first");
  EXPECT_TRUE(Completions().empty());

  // A plain Ask with no files, guidance or suite works without a folder.
  studio.On("POST", "/api/complete", Reply::Events({Delta("Hello."), Done()}));
  auto answered = Generate(Ask("Hi"));
  ASSERT_TRUE(answered.ok()) << ErrorText(answered);
  // A local Ask returns an empty object; only a synced turn returns a chatId.
  EXPECT_EQ(EncodeJson(*answered), "{}");
  EXPECT_EQ(History(), (std::vector<wire::Message>{{"user", "Hi"}, {"assistant", "Hello."}}));
}

TEST_F(GenerationTest, AskSendsFilesHistoryAndNotesAndRecordsTheExchange) {
  // Surrounding spaces and the CRLF are trimmed, and the call returns the stored notes.
  ASSERT_EQ(EncodeJson(*Call("SetWorkbenchNotes", Json::array({"  Keep A small.\r\n"}))),
            "\"Keep A small.\"");
  // Script queues two replies, served in order, one for each request to the endpoint.
  studio.Script("POST", "/api/complete",
                {Reply::Events({Delta("First "), Delta("answer."), Done()}),
                 Reply::Events({Delta("A <returns> 1 & more."), Done()})});
  // The first exchange exists only to fill the history that the second request must send.
  ASSERT_TRUE(Generate(Ask("What is B?")).ok());
  auto answered = Generate(Ask("  What does A return?\n", {"a.go:3-3", "b.go"}));
  ASSERT_TRUE(answered.ok()) << ErrorText(answered);

  auto sent = Completions();
  ASSERT_EQ(sent.size(), 2u);
  // The context is a JSON-encoded string rather than an array. Only the ranged selection carries
  // startLine and endLine.
  const std::string context =
      R"([{"path":"a.go","content":"func A() int { return 1 }\n","startLine":3,"endLine":3},)"
      R"({"path":"b.go","content":"package a\n\nfunc B() int { return 2 }\n"}])";
  Json want = Json::object();
  want["prompt"] = "What does A return?";
  want["model"] = "studio-small";
  // An Ask goes out in mode "code".
  want["mode"] = "code";
  want["context"] = context;
  // The history holds only earlier exchanges; the current prompt travels in "prompt", not here.
  want["history"] = Json::array({Json{{"role", "user"}, {"content", "What is B?"}},
                                 Json{{"role", "assistant"}, {"content", "First answer."}}});
  want["workbenchNotes"] = "Keep A small.";
  EXPECT_EQ(sent[1].JsonBody(), want);
  EXPECT_EQ(sent[1].Header("Accept"), "text/event-stream");

  // Every delta carries the request id "7" that Ask gives by default. Text such as "<" and "&"
  // reaches the page unescaped.
  EXPECT_EQ(Events(), (std::vector<EmittedEvent>{{"generation:delta", "7", "First "},
                                                 {"generation:delta", "7", "answer."},
                                                 {"generation:delta", "7", "A <returns> 1 & more."}}));
  // Four entries: each exchange adds a user and an assistant message, and the user message is
  // stored trimmed.
  auto history = History();
  ASSERT_EQ(history.size(), 4u);
  EXPECT_EQ(history[2], (wire::Message{"user", "What does A return?"}));
  EXPECT_EQ(history[3], (wire::Message{"assistant", "A <returns> 1 & more."}));
  EXPECT_TRUE(Idle());
}

TEST_F(GenerationTest, PlanSendsThePlanPrefixButRecordsThePromptAsTyped) {
  studio.On("POST", "/api/complete", Reply::Events({Delta("1. Do it."), Done()}));
  Generation plan = Ask("Add caching.");
  plan.mode = "plan";
  ASSERT_TRUE(Generate(plan).ok());
  ASSERT_EQ(Completions().size(), 1u);
  // The prefix is added only to the prompt that is sent; the history below keeps the typed text.
  EXPECT_EQ(Completions()[0].JsonBody()["prompt"],
            "Write a step-by-step implementation plan with a test strategy for this request: Add caching.");
  // Plan, like Ask, is sent with mode "code".
  EXPECT_EQ(Completions()[0].JsonBody()["mode"], "code");
  EXPECT_EQ(History(), (std::vector<wire::Message>{{"user", "Add caching."}, {"assistant", "1. Do it."}}));
}

TEST_F(GenerationTest, RepositoryGuidanceTravelsWithTheRequest) {
  // The guidance file sits at the folder root. It is sent as a path and content pair, with the
  // text unchanged.
  tree.Write("AGENTS.md", "Run go vet.\n");
  studio.On("POST", "/api/complete", Reply::Events({Delta("ok"), Done()}));
  Generation g = Ask("Check a.", {"a.go"});
  g.useRepositoryGuidance = true;
  ASSERT_TRUE(Generate(g).ok());
  ASSERT_EQ(Completions().size(), 1u);
  EXPECT_EQ(Completions()[0].JsonBody()["repositoryGuidance"],
            Json::array({Json{{"path", "AGENTS.md"}, {"content", "Run go vet.\n"}}}));
}

TEST_F(GenerationTest, SyncedTurnSendsATurnWithoutHistoryAndReturnsTheChat) {
  // A local exchange first puts entries in the history, so the test can show that the synced turn
  // leaves them out.
  studio.On("POST", "/api/complete", Reply::Events({Delta("local"), Done()}));
  ASSERT_TRUE(Generate(Ask("Local question")).ok());
  studio.On("POST", "/api/sync/turn",
            Reply::Stream({StreamStep::Event({"", "", false, "", "queued"}),
                           StreamStep::Event({"", "", false, "", "running"}),
                           StreamStep::Event(Delta("Synced ")), StreamStep::Event(Delta("reply.")),
                           StreamStep::Event(Done("chat-42"))}));
  Generation g = Ask("Continue.", {"b.go"});
  // A distinct id tells this turn's events apart from the local delta tagged "7".
  g.id = "8";
  g.sync = true;
  g.chatMode = "chat";
  g.chatId = "chat-41";
  g.projectFiles = {"file-1", "file-2"};
  auto result = Generate(g);
  ASSERT_TRUE(result.ok()) << ErrorText(result);
  EXPECT_EQ(EncodeJson(*result), R"({"chatId":"chat-42"})");

  auto turns = studio.Requests("/api/sync/turn");
  ASSERT_EQ(turns.size(), 1u);
  // A synced turn sends the incoming chat id as "id" and files as an array of sources rather than
  // a context string, and it sends no history or notes.
  Json want = Json::object();
  want["prompt"] = "Continue.";
  want["model"] = "studio-small";
  want["mode"] = "chat";
  want["id"] = "chat-41";
  want["files"] = Json::array({Json{{"path", "b.go"}, {"content", "package a\n\nfunc B() int { return 2 }\n"}}});
  want["projectFiles"] = Json::array({"file-1", "file-2"});
  EXPECT_EQ(turns[0].JsonBody(), want);

  auto events = Events();
  // Five events: the first is the local "local" delta from the earlier Ask, which is why the
  // comparison starts one past it. The two status-only events become queue messages with fixed
  // wording.
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(std::vector<EmittedEvent>(events.begin() + 1, events.end()),
            (std::vector<EmittedEvent>{
                {"generation:queue", "8", "Queued on RunPod. Starting a worker can take a few minutes."},
                {"generation:queue", "8", "RunPod is generating."},
                {"generation:delta", "8", "Synced "},
                {"generation:delta", "8", "reply."}}));
  EXPECT_EQ(History().size(), 2u);  // a synced turn leaves the local conversation alone
}

TEST_F(GenerationTest, DeltasArriveWhileTheReplyStreamsAndStopEndsIt) {
  studio.On("POST", "/api/complete",
            Reply::Stream({StreamStep::Event(Delta("partial")), StreamStep::Hold(),
                           StreamStep::Event(Done())}));
  // Starts as an error so that a worker that never ran cannot pass as a stop.
  Result<Json> result = Error("not run");
  std::thread worker([&] { result = Generate(Ask("Explain.")); });
  // The first fragment reaches the page while the server still holds the reply.
  ASSERT_TRUE(WaitForEvents(1));
  EXPECT_EQ(Events()[0], (EmittedEvent{"generation:delta", "7", "partial"}));
  // While the generation is pending, editing notes is refused.
  EXPECT_EQ(ErrorText(Call("SetWorkbenchNotes", Json::array({"x"}))),
            "open a project and finish current work before editing notes");
  ASSERT_TRUE(Call("Stop").ok());
  worker.join();
  // The held stream is released only after the worker returned, so the worker's return came from
  // Stop and not from the server finishing.
  studio.Release();
  EXPECT_EQ(ErrorText(result), kStopped);
  EXPECT_TRUE(History().empty());
  EXPECT_TRUE(Idle());
  // Stop also closes the connection, so the server sees its stream end.
  EXPECT_TRUE(studio.WaitForStreamsToEnd(5s));
}

TEST_F(GenerationTest, StopAfterTheServerAnsweredStillDiscardsTheAnswer) {
  // The page stops the request as the last fragment arrives, in the event that also ends the
  // reply, so the exchange itself completes.
  studio.On("POST", "/api/complete", Reply::Events({{"late", "", true, "", ""}}));
  // Every emitted event calls Stop from inside the event callback. Here that happens on the one
  // event that both carries text and ends the reply.
  OnEvent([this](const EmittedEvent&) { desktop->Stop(); });
  EXPECT_EQ(ErrorText(Generate(Ask("Explain."))), kStopped);
  EXPECT_TRUE(History().empty());
  EXPECT_TRUE(Idle());

  // The synced path also discards a finished reply: Generate returns the stop error, not chat-9.
  studio.On("POST", "/api/sync/turn", Reply::Events({{"late", "", true, "chat-9", ""}}));
  Generation g = Ask("Continue.");
  g.sync = true;
  g.chatMode = "code";
  EXPECT_EQ(ErrorText(Generate(g)), kStopped);
  EXPECT_TRUE(Idle());
}

TEST_F(GenerationTest, ServerAndStreamFailuresEndTheRequestAndRecordNothing) {
  struct Case {
    std::string name;
    Reply reply;
    std::string error;
  };
  std::vector<Case> cases = {
      {"unauthorized", Reply::Failure(401, "invalid Studio token"), "invalid Studio token"},
      {"forbidden", Reply::Failure(403, "this token may not use that model"), "this token may not use that model"},
      {"rate limited", Reply::Raw(429, "text/html", "<p>slow down</p>"), "server returned HTTP 429"},
      {"server failure", Reply::Failure(500, "model crashed"), "model crashed"},
      {"reported error", Reply::Events({Delta("a"), {"b", "the route is busy", false, "", ""}}), "the route is busy"},
      {"no done", Reply::Events({Delta("a"), Delta("b")}), "response ended before completion"},
      // The server lost mid-answer says so first; the transport's own error, which names the
      // request, follows.
      {"cut off", Reply::Stream({StreamStep::Event(Delta("a")), StreamStep::Send("data: {\"delta\":"), StreamStep::Cut()}),
       "The Studio server at " + studio.Origin() + " stopped answering. Post \"" + studio.Origin() +
           "/api/complete\": transfer closed with outstanding read data remaining"},
      {"unterminated event", Reply::Stream({StreamStep::Send("data: {\"done\":true}\n")}), "response ended before completion"},
      {"event over the size limit",
       Reply::Stream({StreamStep::Send("data: " + std::string(200000, 'x') + "\ndata: " +
                                       std::string(70000, 'x') + "\n\n")}),
       "event exceeded size limit"},
  };
  for (const Case& c : cases) {
    studio.On("POST", "/api/complete", c.reply);
    // Each failure goes through the same Ask with a file attached, and each must leave the desktop
    // idle.
    EXPECT_EQ(ErrorText(Generate(Ask("Explain.", {"a.go"}))), c.error) << c.name;
    EXPECT_TRUE(Idle()) << c.name;
  }
  // Payloads that are not events: the decoder's own error, whatever its words.
  for (std::string payload : {std::string("not json"), std::string("{\"delta\":\"\xff\xfe\"}"),
                              std::string("[1,2]")}) {
    studio.On("POST", "/api/complete",
              Reply::Stream({StreamStep::Send("data: " + payload + "\n\n"), StreamStep::Event(Done())}));
    EXPECT_FALSE(Generate(Ask("Explain.")).ok()) << payload;
    EXPECT_TRUE(Idle());
  }
  // Unknown members and event names are ignored.
  studio.On("POST", "/api/complete",
            Reply::Stream({StreamStep::Send("event: ping\ndata: {\"delta\":\"ok\",\"extra\":1}\n\n"),
                           StreamStep::Event(Done())}));
  ASSERT_TRUE(Generate(Ask("Explain.")).ok());
  EXPECT_EQ(History(), (std::vector<wire::Message>{{"user", "Explain."}, {"assistant", "ok"}}));
  // An Ask never writes to the files it reads.
  EXPECT_EQ(tree.Read("a.go"), "package a\n\nfunc A() int { return 1 }\n");
}

TEST_F(GenerationTest, SetWorkbenchNotesNeedsAFolderAndNoPendingWork) {
  ASSERT_EQ(EncodeJson(*Call("SetWorkbenchNotes", Json::array({"a\r\nb"}))), "\"a\\nb\"");
  EXPECT_EQ(DesktopTestAccess::Workbench(*desktop).Notes(), "a\nb");
  EXPECT_EQ(ErrorText(Call("SetWorkbenchNotes", Json::array({"bad \xe2\x80\xae"}))),
            "enter up to 2,048 bytes of plain workbench notes");
  EXPECT_EQ(DesktopTestAccess::Workbench(*desktop).Notes(), "a\nb");
  ASSERT_EQ(EncodeJson(*Call("SetWorkbenchNotes", Json::array({"   "}))), "\"\"");

  CancelFunc running = DesktopTestAccess::AdmitOperation(*desktop);
  EXPECT_EQ(ErrorText(Call("SetWorkbenchNotes", Json::array({"x"}))),
            "open a project and finish current work before editing notes");
  DesktopTestAccess::EndOperation(*desktop, running);
  Desktop no_folder("");
  EXPECT_EQ(ErrorText(table.Call(no_folder, "SetWorkbenchNotes", Json::array({"x"}))),
            "open a project and finish current work before editing notes");
}

}  // namespace
}  // namespace tavix::desktop
