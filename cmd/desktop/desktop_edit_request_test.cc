// Edit requests through Generate: the typed file operations and read-only references, the request
// sent for a proposal, the staged review or the no-change message, and every way the proposal
// can fail or be stopped without staging anything or touching the project.
#include <gtest/gtest.h>

#include <thread>

#include "cmd/desktop/generation_test_fixture.h"

namespace tavix::desktop {
namespace {

using namespace std::chrono_literals;
using studio::testing::Reply;
using studio::testing::StreamStep;

// Error text for an edit request that Stop ended at any stage.
constexpr char kStopped[] = "generation stopped";
// The fixture tree's a.go and b.go hold these texts; ExpectNothingChanged compares a.go with kA
// after every failure.
const std::string kA = "package a\n\nfunc A() int { return 1 }\n";
const std::string kB = "package a\n\nfunc B() int { return 2 }\n";

// The JSON shape a valid edit proposal must have: a summary and a list of file entries.
std::string ProposalText(const Json& files, const std::string& summary = "Change A.") {
  return EncodeJson(Json{{"summary", summary}, {"files", files}});
}
// Splits the proposal at byte 10 into two deltas, the second one marked done, so the proposal is
// only valid once the stream is joined.
Reply Proposal(const Json& files, const std::string& summary = "Change A.") {
  std::string text = ProposalText(files, summary);
  return Reply::Events({{text.substr(0, 10), "", false, "", ""}, {text.substr(10), "", true, "", ""}});
}
Json FindLines(const std::string& path, const std::string& find, std::vector<std::string> lines) {
  return Json{{"path", path}, {"find", find}, {"lines", lines}};
}

class EditRequestTest : public GenerationTest {
 protected:
  void SetUp() override {
    GenerationTest::SetUp();
    // d.txt is the file the tests move, and the empty lib folder is the parent of the move
    // destination and of the new file lib/c.go.
    tree.Write("d.txt", "moved text\n");
    tree.Mkdir("lib");
  }
  // Nothing staged, nothing recorded, no operation left running, the project as it was.
  void ExpectNothingChanged(const std::string& name) {
    EXPECT_FALSE(DesktopTestAccess::Staged(*desktop).has_value()) << name;
    EXPECT_TRUE(Idle()) << name;
    EXPECT_TRUE(History().empty()) << name;
    // a.go and d.txt are the only files a case could edit or move, so checking them covers the
    // project.
    EXPECT_EQ(tree.Read("a.go"), kA) << name;
    EXPECT_EQ(tree.Read("d.txt"), "moved text\n") << name;
  }
  void WaitForCompletions(size_t count) {
    // Polls at most 2000 times 5 ms, about 10 s. The ASSERT only ends this helper, not the calling
    // test.
    for (int i = 0; i < 2000 && Completions().size() < count; ++i) std::this_thread::sleep_for(5ms);
    ASSERT_GE(Completions().size(), count);
  }
};

TEST_F(EditRequestTest, StagesTheProposalWithTheTypedMoveAndWritesOnlyOnApproval) {
  studio.On("POST", "/api/complete",
            Proposal(Json::array({FindLines("a.go", "return 1", {"return 10"}),
                                  Json{{"path", "lib/c.go"}, {"content", "package lib\n"}}})));
  // The surrounding whitespace is trimmed: the prompt that is sent begins with "Change A.".
  Generation g = Edit("  Change A.\n", {"a.go"});
  g.readOnlyFiles = {"b.go"};
  // A backslash, "./"-prefixed spelling is normalized to lib/c.go in the request's newFiles.
  g.newFiles = {".\\lib\\c.go"};
  // Spaces around the colon are allowed; the instructions name "d.txt" to "lib/d.txt".
  g.moveFiles = {"d.txt : lib/d.txt"};
  auto result = Generate(g);
  ASSERT_TRUE(result.ok()) << ErrorText(result);

  // The sent prompt is the trimmed prompt with the move instructions appended.
  const std::string prompt =
      "Change A.\n\nThe user plans these local file moves after the approved text edits:\n"
      "- \"d.txt\" to \"lib/d.txt\"\nUpdate references in the selected files as appropriate. Use "
      "the current source path for text edits to a file being moved. The client performs the "
      "moves.";
  ASSERT_EQ(Completions().size(), 1u);
  Json want = Json::object();
  want["prompt"] = prompt;
  want["model"] = "studio-small";
  want["mode"] = "edit-project";
  // Only the editable selection goes into the context string; b.go goes, with its content, into
  // readOnlyReferences.
  want["context"] = EncodeJson(Json::array({Json{{"path", "a.go"}, {"content", kA}}}));
  want["newFiles"] = Json::array({"lib/c.go"});
  want["readOnlyReferences"] = Json::array({Json{{"path", "b.go"}, {"content", kB}}});
  EXPECT_EQ(Completions()[0].JsonBody(), want);

  // The move shows up as two entries, a create of lib/d.txt and a remove of d.txt, each naming the
  // other as movePartner. Each file has two diffs: one headed "@@ from line N @@" and a unified
  // contextDiff. readOnlyCount counts b.go.
  EXPECT_EQ(EncodeJson(*result, {.escape_html = false}),
            R"({"review":{"id":"7","summary":"Change A.","files":[)"
            R"({"path":"a.go","diff":"--- a.go\n+++ a.go\n@@ from line 3 @@\n-func A() int { return 1 }\n+func A() int { return 10 }\n",)"
            R"("contextDiff":"--- a.go\n+++ a.go\n@@ -1,3 +1,3 @@\n package a\n \n-func A() int { return 1 }\n+func A() int { return 10 }\n"},)"
            R"({"path":"lib/c.go","diff":"--- /dev/null\n+++ lib/c.go\n@@ from line 1 @@\n+package lib\n","create":true,)"
            R"("contextDiff":"--- /dev/null\n+++ lib/c.go\n@@ -0,0 +1,1 @@\n+package lib\n"},)"
            R"({"path":"lib/d.txt","diff":"--- /dev/null\n+++ lib/d.txt\n@@ from line 1 @@\n+moved text\n","create":true,"movePartner":"d.txt",)"
            R"("contextDiff":"--- /dev/null\n+++ lib/d.txt\n@@ -0,0 +1,1 @@\n+moved text\n"},)"
            R"({"path":"d.txt","diff":"--- d.txt\n+++ /dev/null\n@@ from line 1 @@\n-moved text\n","remove":true,"movePartner":"lib/d.txt",)"
            R"("contextDiff":"--- d.txt\n+++ /dev/null\n@@ -1,1 +0,0 @@\n-moved text\n"}],)"
            R"("model":"studio-small","readOnlyCount":1}})");
  // The proposal itself never streams to the page, and nothing is written or recorded yet.
  EXPECT_TRUE(Events().empty());
  EXPECT_EQ(tree.Read("a.go"), kA);
  // The staged review is pending work: the operation is not idle and a new Ask is refused.
  EXPECT_FALSE(DesktopTestAccess::Idle(*desktop));
  EXPECT_EQ(ErrorText(Generate(Ask("Another?"))), "finish the current generation or review first");
  EXPECT_TRUE(History().empty());

  // Approving review "7" writes the edit, creates lib/c.go and moves d.txt. It records the prompt
  // with a message that lists the paths in review order.
  ASSERT_TRUE(Call("FinishReview", Json::array({"7", true})).ok());
  EXPECT_EQ(tree.Read("a.go"), "package a\n\nfunc A() int { return 10 }\n");
  EXPECT_EQ(tree.Read("lib/c.go"), "package lib\n");
  EXPECT_EQ(tree.Read("lib/d.txt"), "moved text\n");
  EXPECT_EQ(History(), (std::vector<wire::Message>{
                           {"user", prompt},
                           {"assistant", "Applied the approved changes to a.go, lib/c.go, lib/d.txt, d.txt."}}));
}

TEST_F(EditRequestTest, ProposalWithoutChangesIsReportedAndRecorded) {
  // a.go gets the same text as kA, and the replacement below leaves it unchanged.
  tree.Write("a.go", "package a\n\nfunc A() int { return 1 }\n");
  studio.On("POST", "/api/complete",
            Proposal(Json::array({FindLines("a.go", "return 1", {"return 1"})}), "Already done."));
  auto result = Generate(Edit("Make A return 1.", {"a.go:3-3"}));
  ASSERT_TRUE(result.ok()) << ErrorText(result);
  EXPECT_EQ(EncodeJson(*result),
            R"({"message":"The model proposed no file changes. Already done."})");
  EXPECT_FALSE(DesktopTestAccess::Staged(*desktop).has_value());
  EXPECT_TRUE(Idle());
  EXPECT_EQ(History(), (std::vector<wire::Message>{
                           {"user", "Make A return 1."},
                           {"assistant", "The model proposed no file changes. Already done."}}));
}

TEST_F(EditRequestTest, FileOperationAndReferenceErrorsComeBeforeTheModel) {
  struct Case {
    std::string name;
    std::function<void(Generation&)> change;
    std::string error;
  };
  // Three moves name six paths, over the limit of four. "a.go:1-2" as read-only while a.go is
  // selected gives the file two roles.
  std::vector<Case> cases = {
      {"read-only file removed", [](Generation& g) { g.readOnlyFiles = {"b.go"}; g.removeFiles = {"b.go"}; },
       "\"b.go\" is read-only in this edit and cannot be moved or removed"},
      {"selected file removed", [](Generation& g) { g.removeFiles = {"a.go"}; },
       "deselect \"a.go\" from model context before removing it"},
      {"new file at a move destination", [](Generation& g) { g.moveFiles = {"d.txt:lib/d.txt"}; g.newFiles = {"lib/d.txt"}; },
       "\"lib/d.txt\" is already a move destination"},
      {"new file that exists", [](Generation& g) { g.newFiles = {"b.go"}; },
       "\"b.go\" already exists. Select it as an existing file to edit"},
      {"one file in two roles", [](Generation& g) { g.readOnlyFiles = {"a.go:1-2"}; },
       "choose only one file role and selection for \"a.go\""},
      {"three moves", [](Generation& g) { g.moveFiles = {"d.txt:e.txt", "b.go:f.go", "x:y"}; },
       "an edit can change up to four paths, including both ends of each move"},
  };
  for (const Case& c : cases) {
    Generation g = Edit("Change A.", {"a.go"});
    c.change(g);
    EXPECT_EQ(ErrorText(Generate(g)), c.error) << c.name;
    // The state carries over from case to case, so each check also shows the case before it left
    // nothing behind.
    ExpectNothingChanged(c.name);
  }
  // None of these errors reached the model.
  EXPECT_TRUE(Completions().empty());
}

TEST_F(EditRequestTest, BadProposalsAndFailedRequestsStageNothing) {
  const std::string not_selected = "the model tried to change a file you did not select";
  const std::string mismatch =
      "each proposed match for \"a.go\" must occur exactly once in the selected source";
  struct Case {
    std::string name;
    Reply reply;
    std::string error;
  };
  // "a" occurs many times in kA and "return 7" not at all, so both fail the exactly-once rule.
  // "../a.go" and "/etc/passwd" get the same message as an unselected file. A.go next to a.go is
  // caught as two spellings. "no done" ends the stream without a done event.
  std::vector<Case> cases = {
      {"unselected file", Proposal(Json::array({Json{{"path", "b.go"}, {"content", "x\n"}}})), not_selected},
      {"parent path", Proposal(Json::array({Json{{"path", "../a.go"}, {"content", "x\n"}}})), not_selected},
      {"absolute path", Proposal(Json::array({Json{{"path", "/etc/passwd"}, {"content", "x\n"}}})), not_selected},
      {"two spellings", Proposal(Json::array({FindLines("a.go", "return 1", {"return 2"}), FindLines("A.go", "func", {"fn"})})),
       "the model used different spellings for the same path"},
      {"match found twice", Proposal(Json::array({FindLines("a.go", "a", {"b"})})), mismatch},
      {"match not found", Proposal(Json::array({FindLines("a.go", "return 7", {"return 2"})})), mismatch},
      {"not a proposal", Reply::Events({{"I would change A.", "", true, "", ""}}),
       "the model did not return a valid edit. Try a smaller change"},
      {"syntax error", Proposal(Json::array({FindLines("a.go", "return 1 }", {"return 1"})})),
       "the proposed edit introduces a syntax error in \"a.go\""},
      {"server failure", Reply::Failure(500, "model crashed"), "model crashed"},
      {"no done", Reply::Events({{ProposalText(Json::array()), "", false, "", ""}}), "response ended before completion"},
  };
  for (const Case& c : cases) {
    studio.On("POST", "/api/complete", c.reply);
    std::string error = ErrorText(Generate(Edit("Change A.", {"a.go"})));
    // Matched by prefix, since some messages may carry more text after it.
    EXPECT_TRUE(error.starts_with(c.error)) << c.name << ": " << error;
    ExpectNothingChanged(c.name);
  }
}

TEST_F(EditRequestTest, StopDiscardsTheProposalWhileStreamingRepairingOrAfterItArrived) {
  // While the reply streams.
  studio.On("POST", "/api/complete", Reply::Stream({StreamStep::Hold()}));
  // Starts as an error, so a worker that never assigned it would not pass as stopped.
  Result<Json> result = Error("not run");
  std::thread worker([&] { result = Generate(Edit("Change A.", {"a.go"})); });
  WaitForCompletions(1);
  ASSERT_TRUE(Call("Stop").ok());
  worker.join();
  // The stream is released only after the worker returned, so the stopped result came from Stop
  // and not from the stream ending.
  studio.Release();
  EXPECT_EQ(ErrorText(result), kStopped);
  ExpectNothingChanged("streaming");

  // While the repair request runs.
  Json repeated = Json::array({FindLines("a.go", "a", {"b"})});
  // The first reply repeats its match, which leads the "quality" edit to a second, repair request.
  // That request pauses for 10 s and is then cut. Waiting for two more completions puts Stop
  // inside the repair request.
  studio.Script("POST", "/api/complete",
                {Proposal(repeated), Reply::Stream({StreamStep::Pause(10s), StreamStep::Cut()})});
  size_t before = Completions().size();
  std::thread repairing([&] { result = Generate(Edit("Change A.", {"a.go"}, "quality")); });
  WaitForCompletions(before + 2);
  ASSERT_TRUE(Call("Stop").ok());
  repairing.join();
  EXPECT_EQ(ErrorText(result), kStopped);
  ExpectNothingChanged("repairing");

  // After the whole proposal arrived: the page stops the request on the queue message that comes
  // with the last event, so the exchange itself completes.
  std::string text = ProposalText(Json::array({FindLines("a.go", "return 1", {"return 2"})}));
  // One event carries the whole proposal, the done flag and the queue text "running".
  studio.On("POST", "/api/complete", Reply::Events({{text, "", true, "", "running"}}));
  // Stop runs when that queue message is emitted. The answer is complete by then, yet the proposal
  // is discarded unstaged.
  OnEvent([this](const EmittedEvent&) { desktop->Stop(); });
  EXPECT_EQ(ErrorText(Generate(Edit("Change A.", {"a.go"}))), kStopped);
  ExpectNothingChanged("answered");
}

}  // namespace
}  // namespace tavix::desktop
