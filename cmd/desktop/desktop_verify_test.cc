// Verifying and revising the staged edit through the bridge table, against real files, the
// stand-in Studio server and, in the VerifyTest suite, the local container engine (run by
// tests/steps/verification-engine.sh).
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "cmd/desktop/bridge.h"
#include "cmd/desktop/desktop.h"
#include "cmd/desktop/desktop_test_access.h"
#include "cmd/desktop/generation.h"
#include "cmd/desktop/review_verification.h"
#include "internal/platform/fs.h"
#include "internal/platform/process_control.h"
#include "internal/project/edits/proposal.h"
#include "internal/project/testing/test_tree.h"
#include "internal/project/verify/verify_test_support.h"
#include "internal/studio/testing/studio_double.h"

namespace tavix::desktop {
namespace {

using namespace std::chrono_literals;
using project::testing::Docker;
using project::testing::VerificationContainers;
using studio::testing::Reply;
using studio::testing::StreamStep;
using studio::testing::StudioDouble;

// Drives the Desktop's bridge methods VerifyReview, CompareReview, ReviseReview, FinishReview,
// Generate and DecideTestQuestion against a committed git tree and a scripted StudioDouble, and
// checks what each call leaves in the staged edit. ReviewCheckTest builds the shared fixture.
// NoEngineTest points DOCKER_HOST at a TCP endpoint so no run can start. VerifyTest runs real
// python containers, and its TearDown checks that no temporary folder or labelled container
// remains. The recordVerification tests call that function directly to pin how a run's exit code,
// baseline and error set the required profile, the failure and the failsWithoutEdit mark. These
// constants are the exact refusal messages the tests compare against.
const char kNoLongerAvailable[] = "this review is no longer available";
const char kReviseFirst[] = "verify the pending edit and review the test output before revising";
const char kNoEngine[] = "verification needs a local Docker socket or Windows named pipe";

// The calc.py variants: the committed original, one that subtracts so test_add fails (add(2, 3)
// gives -1), and one that passes by swapping the operands so its diff differs from kCalc.
const std::string kCalc = "def add(a, b):\n    return a + b\n";
const std::string kBrokenCalc = "def add(a, b):\n    return a - b\n";
const std::string kFixedCalc = "def add(a, b):\n    return b + a\n";
const std::string kCalcTest =
    "import unittest\nfrom calc import add\n\n"
    "class Add(unittest.TestCase):\n    def test_add(self):\n        self.assertEqual(add(2, 3), 5)\n";

// Event builders set only the text, the done flag or the phase, leaving the other string fields
// empty.
wire::Event Delta(std::string text) { return wire::Event{std::move(text), "", false, "", ""}; }
wire::Event Done() { return wire::Event{"", "", true, "", ""}; }
wire::Event Phase(std::string phase) { return wire::Event{"", "", false, "", std::move(phase)}; }

// Builds the JSON shape the proposal parser expects from a model: a summary naming the path, plus
// one file with its full new content.
std::string Answer(const std::string& path, const std::string& content) {
  return EncodeJson(Json{{"summary", "Revised " + path + "."},
                         {"files", Json::array({{{"path", path}, {"content", content}}})}});
}
// A streamed reply that reports the running phase, delivers the whole answer as a single delta,
// then ends.
Reply Answered(const std::string& path, const std::string& content) {
  return Reply::Events({Phase("running"), Delta(Answer(path, content)), Done()});
}

// Turns success into "(succeeded)" so EXPECT_EQ against an error message prints something readable
// when a call unexpectedly passes.
std::string ErrorText(const Result<Json>& result) {
  return result.ok() ? "(succeeded)" : result.error().Message();
}

class ReviewCheckTest : public ::testing::Test {
 protected:
  // Points XDG_CONFIG_HOME at a fresh temporary directory so the Desktop never reads or writes the
  // user's real configuration. The tree is committed before the Desktop starts, so git sees
  // calc.py and test_calc.py as clean.
  void SetUp() override {
    auto config = platform::MakeTempDir("tavix-config-");
    ASSERT_TRUE(config.ok());
    config_ = *config;
    saved_config_ = platform::GetEnv("XDG_CONFIG_HOME");
    ASSERT_TRUE(platform::SetEnv("XDG_CONFIG_HOME", config_).ok());
    tree_.GitInit();
    tree_.Write("calc.py", kCalc);
    tree_.Write("test_calc.py", kCalcTest);
    tree_.Commit();
    BindMethods(table_);
    desktop_ = std::make_unique<Desktop>(tree_.path());
    // Every event is recorded as "name id text" under events_mu_, because the Desktop can emit
    // from threads other than the test's.
    desktop_->start(Context::Background(), [this](const std::string& name, const std::string& id,
                                                  const std::string& text) {
      std::lock_guard lock(events_mu_);
      events_.push_back(name + " " + id + " " + text);
    });
    // Links the Desktop to the StudioDouble, so each /api/complete request is recorded there and
    // answered with whatever reply the test scripted.
    DesktopTestAccess::SetConnection(*desktop_, studio_.Client());
  }
  void TearDown() override {
    // Shuts the Desktop down before restoring the environment and deleting the config directory,
    // so nothing running still uses them.
    desktop_->shutdown();
    (void)platform::SetEnv("XDG_CONFIG_HOME", saved_config_);
    (void)platform::RemoveAll(config_);
  }

  Result<Json> Call(const std::string& method, Json args) {
    return table_.Call(*desktop_, method, std::move(args));
  }
  std::optional<StagedEdit> Staged() { return DesktopTestAccess::Staged(*desktop_); }

  // Stages what a model's edit of calc.py to after would be, with an optional recorded failure.
  void StageModelEdit(const std::string& id, const std::string& after,
                      std::optional<ReviewFailure> failure = std::nullopt) {
    auto root = tree_.OpenRoot();
    ASSERT_TRUE(root);
    // Reads calc.py as the recorded "before" input, which the tests later compare against
    // plan.changes[0].before.content.
    auto input = project::readSource(*root, "calc.py", 524288);
    ASSERT_TRUE(input.ok());
    auto plan = project::Proposal(Answer("calc.py", after), {*input}, {});
    ASSERT_TRUE(plan.ok()) << plan.error().Message();
    wire::Request request;
    request.prompt = "Make add() correct.";
    request.model = "coder";
    request.mode = "edit-project";
    StagedEdit staged = newStagedEdit(id, {*input}, request, *plan);
    // A recorded failure also sets requiredProfile, which is the state a failed run leaves behind
    // (see the recordVerification tests). Without it, the edit looks freshly generated and
    // untested.
    if (failure) {
      staged.failure = failure;
      staged.review.requiredProfile = failure->profile;
    }
    DesktopTestAccess::Stage(*desktop_, staged);
  }
  // Returns a copy taken under the lock, so a caller can iterate while the Desktop keeps
  // publishing.
  std::vector<std::string> Events() {
    std::lock_guard lock(events_mu_);
    return events_;
  }

  project::testing::TestTree tree_;
  std::string config_, saved_config_;
  StudioDouble studio_;
  BridgeTable table_;
  std::unique_ptr<Desktop> desktop_;
  std::mutex events_mu_;
  std::vector<std::string> events_;
};

// Runs without a container engine: the environment names an endpoint that is not local.
class NoEngineTest : public ReviewCheckTest {
 protected:
  // DOCKER_HOST is set before the base SetUp and restored only after the base TearDown, so the
  // whole lifetime of the Desktop sees the non-local endpoint.
  void SetUp() override {
    saved_host_ = platform::GetEnv("DOCKER_HOST");
    ASSERT_TRUE(platform::SetEnv("DOCKER_HOST", "tcp://127.0.0.1:9").ok());
    ReviewCheckTest::SetUp();
  }
  void TearDown() override {
    ReviewCheckTest::TearDown();
    (void)platform::SetEnv("DOCKER_HOST", saved_host_);
  }
  std::string saved_host_;
};

TEST_F(NoEngineTest, RefusalsLeaveTheStagedEditAsItWas) {
  StageModelEdit("7", kBrokenCalc, ReviewFailure{"python", 1, false});
  struct Case {
    std::string name;
    std::string method;
    Json args;
    std::string error;
  };
  // The edit records a python failure. A stale id is refused as no longer available; a different
  // suite is refused until python runs again; ReviseReview gives its own message for an unknown
  // id.
  const std::vector<Case> cases = {
      {"stale id", "VerifyReview", {"8", "python"}, kNoLongerAvailable},
      {"stale id", "CompareReview", {"8", "python"}, kNoLongerAvailable},
      {"another suite", "VerifyReview", {"7", "go"},
       "repeat the failed verification suite before approving this proposal"},
      {"another suite", "CompareReview", {"7", "node"},
       "repeat the failed verification suite before approving this proposal"},
      {"stale id", "ReviseReview", {"8", "FAIL", Json::object()}, kReviseFirst},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ErrorText(Call(c.method, c.args)), c.error) << c.name << " " << c.method;
  }

  // While an operation runs, nothing starts.
  CancelFunc running = DesktopTestAccess::AdmitOperation(*desktop_);
  EXPECT_EQ(ErrorText(Call("VerifyReview", {"7", "python"})), kNoLongerAvailable);
  EXPECT_EQ(ErrorText(Call("ReviseReview", {"7", "FAIL", Json::object()})), kReviseFirst);
  DesktopTestAccess::EndOperation(*desktop_, running);

  // Without a recorded failure there is nothing to revise.
  StageModelEdit("9", kBrokenCalc);
  EXPECT_EQ(ErrorText(Call("ReviseReview", {"9", "FAIL", Json::object()})), kReviseFirst);
  // An undo review is never verified.
  StagedEdit undo;
  undo.review.id = "batch";
  undo.review.undo = true;
  DesktopTestAccess::Stage(*desktop_, undo);
  EXPECT_EQ(ErrorText(Call("VerifyReview", {"batch", "python"})), kNoLongerAvailable);
  // None of the refusals above reached Studio.
  EXPECT_TRUE(studio_.Requests("/api/complete").empty());

  // A bad excerpt is refused before anything runs, and the failure stays.
  StageModelEdit("10", kBrokenCalc, ReviewFailure{"python", 1, false});
  // 2049 bytes is one more than the 2,048-byte limit in the message, so the excerpt is rejected
  // before any request is sent, and edit 10 keeps its failure.
  EXPECT_EQ(ErrorText(Call("ReviseReview", {"10", std::string(2049, 'x'), Json::object()})),
            "enter valid test output up to 2,048 bytes");
  EXPECT_TRUE(Staged()->failure.has_value());

  // A Desktop with an empty root, no connection and nothing staged still refuses with the same two
  // messages instead of failing some other way.
  Desktop closed("");
  closed.start(Context::Background(), [](auto&, auto&, auto&) {});
  EXPECT_EQ(ErrorText(table_.Call(closed, "VerifyReview", Json{"1", "python"})), kNoLongerAvailable);
  EXPECT_EQ(ErrorText(table_.Call(closed, "ReviseReview", Json{"1", "x", Json::object()})),
            kReviseFirst);
  closed.shutdown();
}

TEST_F(NoEngineTest, ARunThatCannotStartKeepsTheRequirementAndForgetsTheFailure) {
  StageModelEdit("7", kBrokenCalc, ReviewFailure{"python", 1, false});
  // The run fails at the engine check. Afterwards the edit still requires python but no longer has
  // a failure, so ReviseReview would now be refused with kReviseFirst.
  EXPECT_EQ(ErrorText(Call("VerifyReview", {"7", "python"})), kNoEngine);
  std::optional<StagedEdit> staged = Staged();
  ASSERT_TRUE(staged);
  EXPECT_EQ(staged->review.requiredProfile, "python");
  EXPECT_FALSE(staged->failure.has_value());
  // The operation has ended: the review can be rejected now.
  EXPECT_EQ(ErrorText(Call("FinishReview", {"7", true})),
            "the proposal must pass the failed verification suite before applying");
  EXPECT_TRUE(Call("FinishReview", {"7", false}).ok());
}

TEST(RecordVerificationTest, TheRequirementAndTheFailureFollowTheRuns) {
  // Builds a finished run with the given exit code and output. With baseline set, it attaches a
  // working-tree result that exited 1.
  auto run = [](int exit, std::string output, bool baseline = false) {
    project::VerificationRun r;
    r.verification.Output = std::move(output);
    r.verification.ExitCode = exit;
    if (baseline) r.verification.Baseline = std::make_shared<project::Verification>(project::Verification{"base", 1, nullptr});
    return r;
  };
  StagedEdit model;
  model.request.prompt = "Fix it.";
  // typed has no request prompt, so it stands for an edit made by typed file operations rather
  // than by a model.
  StagedEdit typed;

  // Feedback drops the colour escape sequences and the trailing newline, but ToJson keeps the raw
  // output. ToJson has no baseline or failsWithoutEdit keys here because the run had no baseline.
  ReviewVerification failed = recordVerification(model, "python", run(1, "\x1b[31mFAILED\x1b[0m (failures=1)\n"));
  EXPECT_EQ(failed.requiredProfile, "python");
  EXPECT_EQ(failed.feedback, "FAILED (failures=1)");
  ASSERT_TRUE(model.failure);
  EXPECT_EQ(model.failure->profile, "python");
  EXPECT_EQ(model.failure->exit, 1);
  EXPECT_FALSE(model.failure->compare);
  EXPECT_EQ(ToJson(failed), (Json{{"output", "\x1b[31mFAILED\x1b[0m (failures=1)\n"}, {"exitCode", 1},
                                  {"feedback", "FAILED (failures=1)"}, {"requiredProfile", "python"}}));

  // A run that did not finish keeps the requirement and forgets the failure.
  project::VerificationRun broken = run(0, "");
  broken.error = Error("verification stopped: context canceled");
  EXPECT_EQ(recordVerification(model, "python", broken).requiredProfile, "python");
  EXPECT_FALSE(model.failure);

  // A comparison that fails remembers that it had a baseline; output that cleans to nothing
  // leaves no failure to revise from.
  recordVerification(model, "python", run(2, "E", true));
  ASSERT_TRUE(model.failure);
  EXPECT_TRUE(model.failure->compare);
  // Output made only of an escape code and a newline cleans to an empty feedback, so no failure is
  // recorded, but the python requirement stays.
  EXPECT_EQ(recordVerification(model, "python", run(1, "\x1b[0m\n")).feedback, "");
  EXPECT_FALSE(model.failure);
  EXPECT_EQ(model.review.requiredProfile, "python");

  // The proposal passing clears the requirement, even when the working tree failed.
  ReviewVerification passed = recordVerification(model, "python", run(0, "OK", true));
  EXPECT_EQ(passed.requiredProfile, "");
  EXPECT_EQ(ToJson(passed)["baseline"]["exitCode"], 1);
  EXPECT_FALSE(ToJson(passed).contains("feedback"));

  // Typed file operations have no request to revise: a requirement, no feedback, no failure.
  ReviewVerification typedRun = recordVerification(typed, "go", run(1, "--- FAIL"));
  EXPECT_EQ(typedRun.requiredProfile, "go");
  EXPECT_EQ(typedRun.feedback, "");
  EXPECT_FALSE(typed.failure);
  // Another profile passing leaves the requirement alone.
  EXPECT_EQ(recordVerification(typed, "node", run(0, "ok")).requiredProfile, "go");
}

TEST(RecordVerificationTest, AComparisonFailingTheSameWayWithoutTheEditIsMarked) {
  // Builds a failing-output run with the given proposal exit code and, if one is given, a baseline
  // with that exit code.
  auto compared = [](int exit, std::optional<int> baseline) {
    project::VerificationRun r;
    r.verification.Output = "FAILED";
    r.verification.ExitCode = exit;
    if (baseline) r.verification.Baseline = std::make_shared<project::Verification>(project::Verification{"base", *baseline, nullptr});
    return r;
  };
  struct Case {
    const char* name;
    project::VerificationRun run;
    bool marked;
  };
  // The mark is set only when the proposal fails and the baseline exists with the same exit code.
  // (1, 1) marks; (1, 2), (1, 0), no baseline, and (0, 0) where the proposal passes do not.
  const Case cases[] = {
      {"same exit on both sides", compared(1, 1), true},
      {"the working tree fails otherwise", compared(1, 2), false},
      {"the working tree passes", compared(1, 0), false},
      {"no comparison", compared(1, std::nullopt), false},
      {"the proposal passes", compared(0, 0), false},
  };
  for (const Case& c : cases) {
    StagedEdit staged;
    staged.request.prompt = "Fix it.";
    ReviewVerification result = recordVerification(staged, "python", c.run);
    EXPECT_EQ(staged.review.failsWithoutEdit, c.marked) << c.name;
    EXPECT_EQ(result.failsWithoutEdit, c.marked) << c.name;
    // The mark is written to JSON only when true, both in the run result and in the review.
    EXPECT_EQ(ToJson(result).contains("failsWithoutEdit"), c.marked) << c.name;
    EXPECT_EQ(ToJson(staged.review).contains("failsWithoutEdit"), c.marked) << c.name;
  }

  // A run that did not finish keeps the mark; the next finished run decides it again.
  StagedEdit staged;
  // (3, 3) sets the mark. The errored run leaves it set. The finished run with exit 3 and no
  // baseline clears it in both the result and the review.
  recordVerification(staged, "python", compared(3, 3));
  project::VerificationRun broken = compared(0, std::nullopt);
  broken.error = Error("verification stopped: context canceled");
  EXPECT_TRUE(recordVerification(staged, "python", broken).failsWithoutEdit);
  EXPECT_FALSE(recordVerification(staged, "python", compared(3, std::nullopt)).failsWithoutEdit);
  EXPECT_FALSE(staged.review.failsWithoutEdit);
}

TEST_F(NoEngineTest, ARevisionReplacesTheStagedEditEvenWhenItsRetestCannotRun) {
  StageModelEdit("7", kBrokenCalc, ReviewFailure{"python", 1, false});
  studio_.On("POST", "/api/complete", Answered("calc.py", kFixedCalc));
  // The excerpt's leading spaces and trailing newline do not reach the prompt, and the options
  // object picks a different model for the revision.
  auto revised = Call("ReviseReview", {"7", "  FAIL: test_add\n", {{"model", "big-coder"}}});
  ASSERT_TRUE(revised.ok()) << revised.error().Message();

  const Json& review = (*revised)["review"];
  const std::string newId = review["id"];
  // The new id is 26 characters, drawn only from uppercase letters and the digits 2 to 7.
  EXPECT_EQ(newId.size(), 26u);
  EXPECT_EQ(newId.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567"), std::string::npos);
  EXPECT_EQ(review["model"], "big-coder");
  EXPECT_EQ(review["requiredProfile"], "python");
  EXPECT_EQ(review["summary"], "Revised calc.py.");
  ASSERT_EQ(review["files"].size(), 1u);
  EXPECT_NE(review["files"][0]["diff"].get<std::string>().find("+    return b + a"), std::string::npos);
  // The revision still succeeds and is returned even though its retest could not start. The engine
  // error is reported as testError, and the verification result keeps python required.
  EXPECT_EQ((*revised)["testError"], kNoEngine);
  EXPECT_EQ((*revised)["verification"]["requiredProfile"], "python");

  // The request carried the candidate, the task and the excerpt; queue phases went to the old id.
  auto sent = studio_.Requests("/api/complete");
  ASSERT_EQ(sent.size(), 1u);
  Json body = sent[0].JsonBody();
  EXPECT_EQ(body["model"], "big-coder");
  const std::string prompt = body["prompt"];
  // The prompt carries the original task and, from the failure ReviewFailure{"python", 1, false},
  // the profile and exit code 1 above the trimmed excerpt. The context carries the rejected
  // candidate's subtracting body.
  EXPECT_NE(prompt.find("Original task:\nMake add() correct.\n\npython test output (exit code 1):\nFAIL: test_add"),
            std::string::npos) << prompt;
  EXPECT_NE(body["context"].get<std::string>().find("return a - b"), std::string::npos);
  // The only event is the queue phase, sent under the old id 7 while the revision was generating.
  EXPECT_EQ(Events(), std::vector<std::string>{"generation:queue 7 RunPod is generating."});

  // The new edit replaced the old one, keeps the original task, and the old id is gone.
  std::optional<StagedEdit> staged = Staged();
  ASSERT_TRUE(staged);
  EXPECT_EQ(staged->review.id, newId);
  EXPECT_EQ(staged->request.prompt, "Make add() correct.");
  // The new plan keeps the committed calc.py as its "before", so the revision is a fresh proposal
  // against the tree rather than a diff on top of the rejected candidate.
  EXPECT_EQ(staged->plan.changes[0].before.content, kCalc);
  EXPECT_EQ(staged->plan.changes[0].after, kFixedCalc);
  // The old id no longer resolves. The new id inherits the python requirement, so it can be
  // rejected but not approved.
  EXPECT_EQ(ErrorText(Call("FinishReview", {"7", false})), kNoLongerAvailable);
  EXPECT_EQ(ErrorText(Call("FinishReview", {newId, true})),
            "the proposal must pass the failed verification suite before applying");
  EXPECT_TRUE(Call("FinishReview", {newId, false}).ok());
}

TEST_F(NoEngineTest, AFailedOrStoppedExchangeKeepsTheOldEdit) {
  StageModelEdit("7", kBrokenCalc, ReviewFailure{"python", 1, false});
  // A 503 from Studio surfaces its message, and edit 7 keeps both its id and its failure.
  studio_.On("POST", "/api/complete", Reply::Failure(503, "the model is busy"));
  EXPECT_EQ(ErrorText(Call("ReviseReview", {"7", "FAIL", Json::object()})), "the model is busy");
  ASSERT_EQ(Staged()->review.id, "7");
  EXPECT_TRUE(Staged()->failure.has_value());

  // The stream sends a partial answer and then holds, so the revision is still waiting when Stop
  // arrives.
  studio_.On("POST", "/api/complete",
             Reply::Stream({StreamStep::Event(Delta("{\"summary\"")), StreamStep::Hold(),
                            StreamStep::Event(Done())}));
  std::thread stopper([&] {
    // Two requests means the 503 attempt plus this one. The short sleep lets the held delta arrive
    // before Stop.
    studio_.WaitForRequests(2, 10s);
    std::this_thread::sleep_for(100ms);
    desktop_->Stop();
  });
  EXPECT_EQ(ErrorText(Call("ReviseReview", {"7", "FAIL", Json::object()})), "revision stopped");
  stopper.join();
  // Release lets the StudioDouble finish the held stream, now that the Desktop has stopped reading
  // it.
  studio_.Release();
  EXPECT_EQ(Staged()->review.id, "7");
  EXPECT_TRUE(Staged()->failure.has_value());
  // The operation has ended.
  EXPECT_EQ(ErrorText(Call("VerifyReview", {"7", "python"})), kNoEngine);
}

// Runs against the local container engine. Temporary folders go where the test can see that
// none is left, and no labelled container may outlive a test.
class VerifyTest : public ReviewCheckTest {
 protected:
  void SetUp() override {
    // TMPDIR points at a directory the test owns, so TearDown can check that the verification run
    // removed every temporary folder it made.
    auto made = platform::MakeTempDir("tavix-verify-test-");
    ASSERT_TRUE(made.ok());
    temp_ = *made;
    saved_tmpdir_ = platform::GetEnv("TMPDIR");
    ASSERT_TRUE(platform::SetEnv("TMPDIR", temp_).ok());
    ReviewCheckTest::SetUp();
  }
  void TearDown() override {
    // The checks come after the base TearDown, so the Desktop's shutdown has had its chance to
    // clean up first.
    ReviewCheckTest::TearDown();
    EXPECT_TRUE(std::filesystem::is_empty(temp_)) << "a temporary folder was left behind";
    (void)platform::SetEnv("TMPDIR", saved_tmpdir_);
    (void)platform::RemoveAll(temp_);
    EXPECT_EQ(VerificationContainers(), "") << "a verification container was left behind";
  }
  // Stops the running operation once its test container exists.
  std::thread StopOnceAContainerRuns() {
    return std::thread([this] {
      // Polls at most 600 times, 100 ms apart (about 60 seconds), for a labelled container, then
      // waits one more second before calling Stop.
      for (int i = 0; i < 600 && VerificationContainers().empty(); ++i) std::this_thread::sleep_for(100ms);
      std::this_thread::sleep_for(1s);
      desktop_->Stop();
    });
  }
  std::string temp_, saved_tmpdir_;
};

// add() sleeps 600 seconds, so a run on this version ends only when it is stopped.
const std::string kSlowCalc =
    "import time\n\ndef add(a, b):\n    time.sleep(600)\n    return a + b\n";

TEST_F(VerifyTest, AFailingRunBlocksApprovalUntilARevisionPassesTheSameSuite) {
  TAVIX_REQUIRE_ENGINE("python:3.13-slim");
  // The edit is staged as a model's proposal through Generate; the second reply is the revision.
  studio_.Script("POST", "/api/complete",
                 {Answered("calc.py", kBrokenCalc), Answered("calc.py", kFixedCalc)});
  Generation edit;
  edit.id = "7";
  edit.model = "coder";
  edit.mode = "edit";
  edit.prompt = "Make add() correct.";
  edit.files = {"calc.py"};
  auto staged = Call("Generate", Json::array({ToJson(edit)}));
  ASSERT_TRUE(staged.ok()) << staged.error().Message();
  ASSERT_EQ((*staged)["review"]["id"], "7");

  auto failed = Call("VerifyReview", {"7", "python"});
  ASSERT_TRUE(failed.ok()) << failed.error().Message();
  EXPECT_EQ((*failed)["exitCode"], 1) << (*failed)["output"];
  // A plain verify runs only the proposal, so the result has no baseline.
  EXPECT_FALSE(failed->contains("baseline"));
  EXPECT_EQ((*failed)["requiredProfile"], "python");
  const std::string feedback = (*failed)["feedback"];
  EXPECT_NE(feedback.find("FAIL: test_add"), std::string::npos) << feedback;
  EXPECT_EQ(ErrorText(Call("FinishReview", {"7", true})),
            "the proposal must pass the failed verification suite before applying");
  // Once python has failed, running another suite is refused. Approval needs the same suite to
  // pass.
  EXPECT_EQ(ErrorText(Call("VerifyReview", {"7", "node"})),
            "repeat the failed verification suite before approving this proposal");

  // The feedback returned by the failed run goes straight back as the excerpt. The revision's
  // retest passes with exit 0, and its review no longer requires python.
  auto revised = Call("ReviseReview", {"7", feedback, Json::object()});
  ASSERT_TRUE(revised.ok()) << revised.error().Message();
  EXPECT_FALSE(revised->contains("testError")) << (*revised)["testError"];
  EXPECT_EQ((*revised)["verification"]["exitCode"], 0) << (*revised)["verification"]["output"];
  EXPECT_FALSE((*revised)["review"].contains("requiredProfile"));
  const std::string newId = (*revised)["review"]["id"];

  ASSERT_TRUE(Call("FinishReview", {newId, true}).ok());
  EXPECT_EQ(tree_.Read("calc.py"), kFixedCalc);
  // The revision went out with the candidate the first proposal made.
  auto sent = studio_.Requests("/api/complete");
  ASSERT_EQ(sent.size(), 2u);
  // The second request, the revision, carries the subtracting candidate that the first proposal
  // made.
  EXPECT_NE(sent[1].JsonBody()["context"].get<std::string>().find("return a - b"), std::string::npos);
}

TEST_F(VerifyTest, AFailureAfterALongOutputReachesTheFeedback) {
  // A suite prints about 80 KB before the runner reports the failure and its summary. It
  // prints where the runner reports: the engine keeps the order within a stream, not across.
  TAVIX_REQUIRE_ENGINE("python:3.13-slim");
  // The noise test writes 2000 lines to stderr, so the output goes past the cap and gets
  // truncated.
  tree_.Write("test_a_noise.py",
              "import sys, unittest\nclass Noise(unittest.TestCase):\n"
              "    def test_noise(self):\n        for i in range(2000):\n"
              "            print('line %05d of a long and noisy suite' % i, file=sys.stderr)\n");
  tree_.Commit("noise");
  StageModelEdit("7", kBrokenCalc);
  auto failed = Call("VerifyReview", {"7", "python"});
  ASSERT_TRUE(failed.ok()) << failed.error().Message();
  EXPECT_EQ((*failed)["exitCode"], 1);
  const std::string output = (*failed)["output"];
  EXPECT_NE(output.find("[Verification output truncated]"), std::string::npos);
  EXPECT_NE(output.find("line 00000 of"), std::string::npos);
  const std::string feedback = (*failed)["feedback"];
  EXPECT_NE(feedback.find("FAIL: test_add"), std::string::npos) << feedback;
  EXPECT_NE(feedback.find("AssertionError: -1 != 5"), std::string::npos) << feedback;
  EXPECT_TRUE(feedback.ends_with("FAILED (failures=1)")) << feedback;
}

TEST_F(VerifyTest, ACompareRunShowsTheWorkingTreeFailingAndTheProposalPassing) {
  TAVIX_REQUIRE_ENGINE("python:3.13-slim");
  tree_.Write("calc.py", kBrokenCalc);
  tree_.Commit("broken");
  // The tree now holds the broken version and the proposal is the fix. The edit starts with a
  // recorded python failure, which the passing comparison must clear.
  StageModelEdit("7", kFixedCalc, ReviewFailure{"python", 1, false});
  auto compared = Call("CompareReview", {"7", "python"});
  ASSERT_TRUE(compared.ok()) << compared.error().Message();
  EXPECT_EQ((*compared)["exitCode"], 0) << (*compared)["output"];
  EXPECT_EQ((*compared)["baseline"]["exitCode"], 1) << (*compared)["baseline"]["output"];
  EXPECT_NE((*compared)["baseline"]["output"].get<std::string>().find("FAIL: test_add"),
            std::string::npos);
  // The proposal passed, so the requirement is cleared, no feedback is returned, and the recorded
  // failure is gone.
  EXPECT_FALSE(compared->contains("requiredProfile"));
  EXPECT_FALSE(compared->contains("feedback"));
  EXPECT_FALSE(Staged()->failure.has_value());
  // Both runs streamed to the review as they went, the turn to the proposal between them.
  std::string working_tree, proposal;
  bool turned = false;
  // Deltas before the queue message that announces the turn belong to the working-tree run, and
  // deltas after it to the proposal. substr(19) strips the 19-character prefix "generation:delta 7
  // ".
  for (const std::string& event : Events()) {
    if (event == "generation:queue 7 Working tree tested. Testing the proposal…") {
      turned = true;
    } else if (event.rfind("generation:delta 7 ", 0) == 0) {
      (turned ? proposal : working_tree) += event.substr(19);
    }
  }
  EXPECT_TRUE(turned);
  EXPECT_EQ(working_tree, (*compared)["baseline"]["output"]);
  EXPECT_EQ(proposal, (*compared)["output"]);
  // Approval now writes the fixed content into the tree.
  EXPECT_TRUE(Call("FinishReview", {"7", true}).ok());
  EXPECT_EQ(tree_.Read("calc.py"), kFixedCalc);
}

TEST_F(VerifyTest, StopEndsARunAndRemovesItsContainer) {
  TAVIX_REQUIRE_ENGINE("python:3.13-slim");
  StageModelEdit("7", kSlowCalc);
  std::thread stopper = StopOnceAContainerRuns();
  auto run = Call("VerifyReview", {"7", "python"});
  stopper.join();
  EXPECT_EQ(ErrorText(run), "verification stopped: context canceled");
  // The edit recorded no failure before this run, and the stopped run records none, so nothing is
  // required and rejection succeeds. TearDown checks that the container is gone.
  EXPECT_EQ(Staged()->review.requiredProfile, "");
  EXPECT_TRUE(Call("FinishReview", {"7", false}).ok());
}

TEST_F(VerifyTest, StopDuringARevisionsRetestKeepsTheOldEdit) {
  TAVIX_REQUIRE_ENGINE("python:3.13-slim");
  // A failure with compare set, so the revision's retest runs on the slow version until Stop.
  StageModelEdit("7", kBrokenCalc, ReviewFailure{"python", 1, true});
  studio_.On("POST", "/api/complete", Answered("calc.py", kSlowCalc));
  std::thread stopper = StopOnceAContainerRuns();
  auto revised = Call("ReviseReview", {"7", "FAIL: test_add", Json::object()});
  stopper.join();
  EXPECT_EQ(ErrorText(revised), "revision stopped");
  std::optional<StagedEdit> staged = Staged();
  ASSERT_TRUE(staged);
  EXPECT_EQ(staged->review.id, "7");
  // The stopped revision is discarded whole: id 7 and its subtracting candidate remain staged.
  EXPECT_EQ(staged->plan.changes[0].after, kBrokenCalc);
  EXPECT_TRUE(Call("FinishReview", {"7", false}).ok());
}

// A tested question: the suite runs first and the question waits for the user's decision.
Generation TestedAsk(const std::string& id) {
  Generation ask;
  ask.id = id;
  ask.model = "coder";
  ask.mode = "ask";
  ask.prompt = "  Why does add fail?\n";
  ask.files = {"calc.py"};
  ask.testProfile = "python";
  return ask;
}

TEST_F(NoEngineTest, ATestedQuestionWhoseSuiteCannotRunHoldsNothing) {
  // The suite cannot start, so Generate fails outright, the Desktop returns to idle, nothing is
  // held to decide, and no question reaches Studio.
  EXPECT_EQ(ErrorText(Call("Generate", Json::array({ToJson(TestedAsk("7"))}))), kNoEngine);
  EXPECT_TRUE(DesktopTestAccess::Idle(*desktop_));
  EXPECT_EQ(ErrorText(Call("DecideTestQuestion", {"7", true})),
            "this test result is no longer available");
  EXPECT_TRUE(studio_.Requests("/api/complete").empty());
}

TEST_F(VerifyTest, ATestedQuestionIsHeldThenDroppedOrSentWithItsEvidence) {
  TAVIX_REQUIRE_ENGINE("python:3.13-slim");
  tree_.Write("calc.py", kBrokenCalc);
  tree_.Commit();
  auto held = Call("Generate", Json::array({ToJson(TestedAsk("7"))}));
  ASSERT_TRUE(held.ok()) << held.error().Message();
  // A held question returns only testEvidence. The exit code is 1 because the committed calc.py
  // subtracts.
  ASSERT_EQ(held->size(), 1u) << EncodeJson(*held);
  const Json evidence = (*held)["testEvidence"];
  EXPECT_EQ(evidence["profile"], "python");
  EXPECT_EQ(evidence["exitCode"], 1) << evidence;
  EXPECT_TRUE(studio_.Requests("/api/complete").empty());

  // While it is held nothing else starts, and only its own id decides it, once.
  Generation other = TestedAsk("8");
  // Even an untested question is refused while question 7 is held.
  other.testProfile = "";
  EXPECT_EQ(ErrorText(Call("Generate", Json::array({ToJson(other)}))),
            "finish the current generation or review first");
  EXPECT_EQ(ErrorText(Call("DecideTestQuestion", {"8", true})),
            "this test result is no longer available");
  // Declining drops question 7 without sending it. A second decision on the same id is refused,
  // and the Desktop is idle again.
  EXPECT_TRUE(Call("DecideTestQuestion", {"7", false}).ok());
  EXPECT_EQ(ErrorText(Call("DecideTestQuestion", {"7", true})),
            "this test result is no longer available");
  EXPECT_TRUE(studio_.Requests("/api/complete").empty());
  EXPECT_TRUE(DesktopTestAccess::Idle(*desktop_));

  // Sent: the question goes to the model with the evidence, and the prompt as typed is recorded.
  studio_.On("POST", "/api/complete", Reply::Events({Delta("add subtracts."), Done()}));
  held = Call("Generate", Json::array({ToJson(TestedAsk("9"))}));
  ASSERT_TRUE(held.ok()) << held.error().Message();
  auto sent = Call("DecideTestQuestion", {"9", true});
  ASSERT_TRUE(sent.ok()) << sent.error().Message();
  EXPECT_EQ(EncodeJson(*sent), "{}");
  auto requests = studio_.Requests("/api/complete");
  ASSERT_EQ(requests.size(), 1u);
  // The sent body carries the same evidence the hold returned and the trimmed prompt. The decision
  // itself answers with an empty object.
  Json body = *ParseJson(requests[0].body);
  EXPECT_EQ(body["testEvidence"], (*held)["testEvidence"]);
  EXPECT_EQ(body["prompt"], "Why does add fail?");
  // The workbench history records the trimmed question and the streamed answer as one exchange.
  EXPECT_EQ(DesktopTestAccess::Workbench(*desktop_).History(),
            (std::vector<wire::Message>{{"user", "Why does add fail?"},
                                        {"assistant", "add subtracts."}}));
  EXPECT_TRUE(DesktopTestAccess::Idle(*desktop_));

  // Disconnecting drops a held question.
  ASSERT_TRUE(Call("Generate", Json::array({ToJson(TestedAsk("10"))})).ok());
  // Disconnect clears a held question, so the Desktop is idle and id 10 can no longer be decided.
  ASSERT_TRUE(Call("Disconnect", Json::array()).ok());
  EXPECT_TRUE(DesktopTestAccess::Idle(*desktop_));
  EXPECT_EQ(ErrorText(Call("DecideTestQuestion", {"10", true})),
            "this test result is no longer available");
}

TEST_F(VerifyTest, StopDuringATestedQuestionsSuiteHoldsNothing) {
  TAVIX_REQUIRE_ENGINE("python:3.13-slim");
  tree_.Write("calc.py", kSlowCalc);
  tree_.Commit();
  std::thread stopper = StopOnceAContainerRuns();
  auto run = Call("Generate", Json::array({ToJson(TestedAsk("7"))}));
  stopper.join();
  // The error only has to contain "context canceled", since the stop may surface through more than
  // one layer of the tested question's run.
  EXPECT_NE(ErrorText(run).find("context canceled"), std::string::npos) << ErrorText(run);
  EXPECT_TRUE(DesktopTestAccess::Idle(*desktop_));
  EXPECT_EQ(ErrorText(Call("DecideTestQuestion", {"7", true})),
            "this test result is no longer available");
}

}  // namespace
}  // namespace tavix::desktop
