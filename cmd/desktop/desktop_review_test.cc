// Staged edit review through the bridge table: typed file operations, finishing, undo reviews and
// recovery, against real files in a temporary project.
#include <gtest/gtest.h>

#include "cmd/desktop/bridge.h"
#include "cmd/desktop/desktop.h"
#include "cmd/desktop/desktop_test_access.h"
#include "internal/platform/fs.h"
#include "internal/platform/process.h"
#include "internal/platform/process_control.h"
#include "internal/platform/root.h"

namespace tavix::desktop {
namespace {

const char kNoLongerAvailable[] = "this review is no longer available";

// Each test gets a new temporary project holding lib/, a.go and b.go, and a private config folder
// reached through XDG_CONFIG_HOME, so saved edit batches from one test never reach another.
class ReviewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto config = platform::MakeTempDir("tavix-config-");
    auto project = platform::MakeTempDir("tavix-project-");
    ASSERT_TRUE(config.ok() && project.ok());
    config_ = *config;
    project_ = *project;
    // The caller's XDG_CONFIG_HOME is saved so that TearDown can restore it after the test points
    // it at the private config folder.
    previous_config_ = platform::GetEnv("XDG_CONFIG_HOME");
    ASSERT_TRUE(platform::SetEnv("XDG_CONFIG_HOME", config_).ok());
    auto root = platform::Root::Open(project_);
    ASSERT_TRUE(root.ok());
    // root_ is the test's own handle on the project folder, separate from the Desktop's. It seeds
    // and inspects files directly, without going through the bridge.
    root_ = std::move(root).value();
    ASSERT_TRUE(root_->Mkdir("lib", 0755).ok());
    Write("a.go", "package a\n");
    Write("b.go", "package b\n");
    // BindMethods fills table_, so Call reaches Desktop methods by their bridge names with JSON
    // arguments, as the UI would.
    BindMethods(table_);
    desktop_ = std::make_unique<Desktop>(project_);
    // The callback does nothing. The tests judge outcomes by return values, by files on disk and
    // by the workbench history.
    desktop_->start(Context::Background(), [](auto&, auto&, auto&) {});
  }
  void TearDown() override {
    desktop_->shutdown();
    (void)platform::SetEnv("XDG_CONFIG_HOME", previous_config_);
    (void)platform::RemoveAll(config_);
    (void)platform::RemoveAll(project_);
  }

  // Write removes any earlier file first because CreateExclusive fails on an existing name.
  // Ignoring Remove's status lets Write create new files too.
  void Write(const std::string& name, const std::string& text) {
    (void)root_->Remove(name);
    auto file = root_->CreateExclusive(name, 0644);
    ASSERT_TRUE(file.ok());
    ASSERT_TRUE(file->WriteAll(text).ok());
    // Chmod sets the mode explicitly, so the result does not depend on the umask in force when the
    // file was created.
    ASSERT_TRUE(file->Chmod(0644).ok());
  }
  bool Exists(const std::string& name) { return root_->Lstat(name).ok(); }
  std::string Read(const std::string& name) {
    auto data = platform::ReadFileLimited(project_ + "/" + name, 1 << 20);
    // Any read failure yields "<missing>", so a removed file compares unequal to every expected
    // content.
    return data.ok() ? *data : "<missing>";
  }

  Result<Json> Call(const std::string& method, Json args = Json::array()) {
    return table_.Call(*desktop_, method, args);
  }
  // A success becomes "(succeeded)" instead of calling error() on an ok result, so an expected
  // refusal that did not happen shows up as a readable mismatch.
  static std::string ErrorText(const Result<Json>& result) {
    return result.ok() ? "(succeeded)" : result.error().Message();
  }
  std::vector<wire::Message> History() {
    return DesktopTestAccess::Workbench(*desktop_).History();
  }
  // Stages an edit produced by a model request, as a generation would.
  void StageEdit(const std::string& id, const std::string& prompt, const std::string& after,
                 const std::string& required_profile = "") {
    // The before snapshot is the real current a.go. If a.go is later rewritten on disk, applying
    // this plan is refused, as AFailedApplyDropsTheStagedEdit shows.
    auto snapshot = project::ReadSelection(*root_, "a.go");
    ASSERT_TRUE(snapshot.ok());
    project::EditPlan plan;
    plan.summary = "Change a.";
    project::Change change;
    change.before = *snapshot;
    change.after = after;
    plan.changes = {change};
    wire::Request request;
    request.prompt = prompt;
    request.model = "route-1";
    StagedEdit staged = newStagedEdit(id, {*snapshot}, request, plan);
    // requiredProfile is set on the review after newStagedEdit has built it. finishReview reads
    // this field to refuse a plain approval.
    staged.review.requiredProfile = required_profile;
    // Stage writes the edit straight into the Desktop's staged slot and replaces any edit already
    // there, without a generation.
    DesktopTestAccess::Stage(*desktop_, staged);
  }

  std::string config_, project_, previous_config_;
  std::unique_ptr<platform::Root> root_;
  BridgeTable table_;
  std::unique_ptr<Desktop> desktop_;
};

TEST_F(ReviewTest, StagesAndAppliesTypedMoves) {
  // The arguments are the review id and a list of "from:to" strings. Here a.go moves to lib/a.go.
  auto review = Call("StageMoves", Json::array({"7", Json::array({"a.go:lib/a.go"})}));
  ASSERT_TRUE(review.ok()) << ErrorText(review);
  // A move appears as two linked files: the destination as a creation and the source as a removal,
  // each naming the other in movePartner. escape_html false keeps the text literal. model is empty
  // because no model request produced the edit.
  EXPECT_EQ(EncodeJson(*review, {.escape_html = false}),
            R"({"id":"7","summary":"Move the selected files.","files":[)"
            R"({"path":"lib/a.go","diff":"--- /dev/null\n+++ lib/a.go\n@@ from line 1 @@\n+package a\n","create":true,"movePartner":"a.go",)"
            R"("contextDiff":"--- /dev/null\n+++ lib/a.go\n@@ -0,0 +1,1 @@\n+package a\n"},)"
            R"({"path":"a.go","diff":"--- a.go\n+++ /dev/null\n@@ from line 1 @@\n-package a\n","remove":true,"movePartner":"lib/a.go",)"
            R"("contextDiff":"--- a.go\n+++ /dev/null\n@@ -1,1 +0,0 @@\n-package a\n"}],)"
            R"("model":""})");
  EXPECT_FALSE(Exists("lib/a.go"));  // nothing is written before the approval

  auto applied = Call("FinishReview", Json::array({"7", true}));
  ASSERT_TRUE(applied.ok()) << ErrorText(applied);
  EXPECT_EQ(Read("lib/a.go"), "package a\n");
  EXPECT_FALSE(Exists("a.go"));
  EXPECT_TRUE(History().empty());  // typed operations leave no trace in the conversation

  // finishReview moves the staged edit out before applying it, so a second finish with the same id
  // finds nothing.
  auto again = Call("FinishReview", Json::array({"7", true}));
  EXPECT_EQ(ErrorText(again), kNoLongerAvailable);
}

TEST_F(ReviewTest, StagingRulesForFileOperations) {
  const std::string refused =
      "open a project and finish any pending work before reviewing file operations";
  // An empty move list with no removals is refused. Every staging precondition returns the same
  // message.
  EXPECT_EQ(ErrorText(Call("StageMoves", Json::array({"1", Json::array()}))), refused);
  EXPECT_EQ(ErrorText(Call("StageFileOperations",
                           Json::array({"", Json::array(), Json::array({"b.go"})}))),
            refused);
  // 41 characters is one past the id limit, while the 40-character id below is accepted, so both
  // sides of the bound are covered.
  EXPECT_EQ(ErrorText(Call("StageFileOperations",
                           Json::array({std::string(41, '1'), Json::array(), Json::array({"b.go"})}))),
            refused);
  auto staged = Call("StageFileOperations",
                     Json::array({std::string(40, '1'), Json::array(), Json::array({"b.go"})}));
  ASSERT_TRUE(staged.ok()) << ErrorText(staged);
  EXPECT_EQ((*staged)["summary"], "Remove the selected files.");
  // One staged edit at a time.
  EXPECT_EQ(ErrorText(Call("StageMoves", Json::array({"2", Json::array({"a.go:c.go"})}))), refused);
  // PrepareUndo and RecoverEdit also refuse while an edit is staged, since a staged edit counts as
  // pending work.
  EXPECT_EQ(ErrorText(Call("PrepareUndo")),
            "open a project and finish any pending review before undoing an edit");
  EXPECT_EQ(ErrorText(Call("RecoverEdit")),
            "open a project and finish any pending review before recovering an edit");

  // A failed preparation stages nothing.
  ASSERT_TRUE(Call("FinishReview", Json::array({std::string(40, '1'), false})).ok());
  // Declining the staged removal leaves b.go in place.
  EXPECT_TRUE(Exists("b.go"));
  // The move target b.go exists, so PrepareFileOperations fails. TAVIX_TRY returns before staged_
  // is assigned, and the next line confirms nothing was staged.
  EXPECT_EQ(ErrorText(Call("StageMoves", Json::array({"3", Json::array({"a.go:b.go"})}))),
            "\"b.go\" already exists. Select it as an existing file to edit");
  EXPECT_FALSE(DesktopTestAccess::Staged(*desktop_).has_value());
}

TEST_F(ReviewTest, FinishingRules) {
  StageEdit("5", "Rename the package", "package alpha\n");
  // The id check comes before the staged edit is moved out, so a wrong id refuses without
  // consuming it.
  EXPECT_EQ(ErrorText(Call("FinishReview", Json::array({"6", true}))), kNoLongerAvailable);
  ASSERT_TRUE(DesktopTestAccess::Staged(*desktop_).has_value());  // a wrong id keeps it

  CancelFunc running = DesktopTestAccess::AdmitOperation(*desktop_);
  // While an operation is admitted, even the correct id is refused.
  EXPECT_EQ(ErrorText(Call("FinishReview", Json::array({"5", true}))), kNoLongerAvailable);
  DesktopTestAccess::EndOperation(*desktop_, running);

  // After the operation ends, the same id succeeds, which shows the refusal above kept the edit.
  ASSERT_TRUE(Call("FinishReview", Json::array({"5", true})).ok());
  EXPECT_EQ(Read("a.go"), "package alpha\n");
  std::vector<wire::Message> history = History();
  // An approval records two messages: the request's prompt, then the plan's applied summary.
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[0].content, "Rename the package");
  EXPECT_EQ(history[1].content, "Applied the approved changes to a.go.");
}

TEST_F(ReviewTest, RejectingRecordsTheDecline) {
  // A non-empty required profile blocks plain approval. Declining is still allowed and records a
  // fixed decline reply, and a.go stays unchanged.
  StageEdit("5", "Rename the package", "package alpha\n", "python");
  EXPECT_EQ(ErrorText(Call("FinishReview", Json::array({"5", true}))),
            "the proposal must pass the failed verification suite before applying");
  ASSERT_TRUE(Call("FinishReview", Json::array({"5", false})).ok());
  EXPECT_EQ(Read("a.go"), "package a\n");
  std::vector<wire::Message> history = History();
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[1].content, "The user declined the proposed edits. The files were left unchanged.");
}

TEST_F(ReviewTest, ApplyingAnywayNeedsAComparisonThatFailedTheSameWayWithoutTheEdit) {
  // No required suite, or a required suite that only the proposal fails: refused, kept.
  const std::string refused =
      "apply anyway only after a comparison shows the unchanged project failing the same way";
  StageEdit("5", "Rename the package", "package alpha\n");
  EXPECT_EQ(ErrorText(Call("ApplyReviewAnyway", Json::array({"5"}))), refused);
  // Staging "6" replaces "5", which is why "5" is reported as no longer available two lines later.
  StageEdit("6", "Rename the package", "package alpha\n", "python");
  EXPECT_EQ(ErrorText(Call("ApplyReviewAnyway", Json::array({"6"}))), refused);
  EXPECT_EQ(ErrorText(Call("ApplyReviewAnyway", Json::array({"5"}))), kNoLongerAvailable);
  ASSERT_TRUE(DesktopTestAccess::Staged(*desktop_).has_value());
  EXPECT_EQ(Read("a.go"), "package a\n");

  StagedEdit staged = *DesktopTestAccess::Staged(*desktop_);
  // failsWithoutEdit is set by hand here. It stands for a comparison that found the unchanged
  // project failing the same suite.
  staged.review.failsWithoutEdit = true;
  DesktopTestAccess::Stage(*desktop_, staged);
  // The plain approval still waits for the suite; the explicit one applies.
  EXPECT_EQ(ErrorText(Call("FinishReview", Json::array({"6", true}))),
            "the proposal must pass the failed verification suite before applying");
  // anyway=true skips the required-suite refusal, applies the plan and clears the staged slot.
  ASSERT_TRUE(Call("ApplyReviewAnyway", Json::array({"6"})).ok());
  EXPECT_EQ(Read("a.go"), "package alpha\n");
  EXPECT_FALSE(DesktopTestAccess::Staged(*desktop_).has_value());
}

TEST_F(ReviewTest, AFailedApplyDropsTheStagedEdit) {
  StageEdit("5", "Rename the package", "package alpha\n");
  // Rewriting a.go after staging makes it differ from the snapshot the plan was built against.
  Write("a.go", "package a // saved meanwhile\n");
  EXPECT_EQ(ErrorText(Call("FinishReview", Json::array({"5", true}))),
            "\"a.go\" changed during review. Request a new edit for the current contents");
  EXPECT_EQ(Read("a.go"), "package a // saved meanwhile\n");
  // Nothing is recorded because Record runs only after a successful Apply.
  EXPECT_TRUE(History().empty());
  // The edit was moved out of staged_ before Apply failed, so the failure leaves nothing to retry.
  EXPECT_EQ(ErrorText(Call("FinishReview", Json::array({"5", true}))), kNoLongerAvailable);
}

TEST_F(ReviewTest, UndoReviews) {
  EXPECT_EQ(ErrorText(Call("PrepareUndo")), "there is no saved edit to undo in this project");
  // Three approved edits give three saved batches, and a.go ends as "package a3".
  for (int i = 1; i <= 3; ++i) {
    StageEdit(std::to_string(i), "edit " + std::to_string(i), "package a" + std::to_string(i) + "\n");
    ASSERT_TRUE(Call("FinishReview", Json::array({std::to_string(i), true})).ok());
  }
  auto review = Call("PrepareUndo");
  ASSERT_TRUE(review.ok()) << ErrorText(review);
  // A count of 3, being above 1, selects the "latest of %d" summary.
  EXPECT_EQ((*review)["summary"], "Review the latest of 3 saved edit batches.");
  EXPECT_EQ((*review)["undo"], true);
  ASSERT_EQ((*review)["files"].size(), 1u);
  // The undo diff runs from the current a3 back to a2, the contents before the latest batch only.
  EXPECT_EQ((*review)["files"][0]["diff"], "--- a.go\n+++ a.go\n@@ from line 1 @@\n-package a3\n+package a2\n");
  EXPECT_EQ((*review)["files"][0]["contextDiff"], "--- a.go\n+++ a.go\n@@ -1,1 +1,1 @@\n-package a3\n+package a2\n");
  std::string id = (*review)["id"];
  // The undo id comes from the saved batch, not from the caller.
  EXPECT_EQ(id.size(), 32u);

  // Cancelling changes and records nothing.
  size_t recorded = History().size();
  // Declining an undo review returns before any Record call, so the history length stays the same.
  ASSERT_TRUE(Call("FinishReview", Json::array({id, false})).ok());
  EXPECT_EQ(Read("a.go"), "package a3\n");
  EXPECT_EQ(History().size(), recorded);

  review = Call("PrepareUndo");
  ASSERT_TRUE(review.ok());
  // The earlier id is reused because the same batch is still the latest. Approving runs
  // project::Undo and records a fixed prompt and reply.
  ASSERT_TRUE(Call("FinishReview", Json::array({id, true})).ok());
  EXPECT_EQ(Read("a.go"), "package a2\n");
  std::vector<wire::Message> history = History();
  ASSERT_GE(history.size(), 2u);
  EXPECT_EQ(history[history.size() - 2].content, "Undo the last approved edit.");
  EXPECT_EQ(history.back().content, "Restored the files affected by the last approved edit.");
}

TEST_F(ReviewTest, SingleBatchUndoSummaryAndRecovery) {
  StageEdit("1", "edit", "package one\n");
  ASSERT_TRUE(Call("FinishReview", Json::array({"1", true})).ok());
  auto review = Call("PrepareUndo");
  ASSERT_TRUE(review.ok());
  // With a single saved batch, the generic summary is chosen.
  EXPECT_EQ((*review)["summary"], "Review the changes that will be undone.");
  ASSERT_TRUE(Call("FinishReview", Json::array({(*review)["id"], false})).ok());

  auto recovered = Call("RecoverEdit");
  ASSERT_TRUE(recovered.ok()) << ErrorText(recovered);
  // With nothing interrupted, RecoverEdit succeeds and returns an explanatory message rather than
  // an error.
  EXPECT_EQ(*recovered, "No interrupted Tavix edit for this project.");
}

// A Desktop built with an empty folder has no project open, so every call is refused. FinishReview
// reports the review as unavailable because nothing is staged.
TEST(ReviewWithoutFolderTest, RefusesEverything) {
  BridgeTable table;
  BindMethods(table);
  Desktop desktop("");
  desktop.start(Context::Background(), [](auto&, auto&, auto&) {});
  EXPECT_EQ(table.Call(desktop, "RecoverEdit", Json::array()).error().Message(),
            "open a project and finish any pending review before recovering an edit");
  EXPECT_EQ(table.Call(desktop, "PrepareUndo", Json::array()).error().Message(),
            "open a project and finish any pending review before undoing an edit");
  EXPECT_EQ(table.Call(desktop, "StageMoves", Json::array({"1", Json::array({"a:b"})})).error().Message(),
            "open a project and finish any pending work before reviewing file operations");
  EXPECT_EQ(table.Call(desktop, "FinishReview", Json::array({"1", true})).error().Message(),
            kNoLongerAvailable);
  desktop.shutdown();
}

}  // namespace
}  // namespace tavix::desktop
