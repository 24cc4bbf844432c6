// The Desktop object's own rules, called directly.
#include "cmd/desktop/desktop.h"

#include <gtest/gtest.h>

#include "cmd/desktop/bridge.h"
#include "cmd/desktop/command_line.h"
#include "cmd/desktop/desktop_test_access.h"

namespace tavix::desktop {
namespace {

TEST(CommandLineTest, ParsesOptionsInEitherDashForm) {
  struct Case {
    std::vector<const char*> args;
    std::string project, listen, error;
    bool serve;
  } cases[] = {
      {{"-project", "/tmp/a"}, "/tmp/a", "127.0.0.1:0", "", false},
      {{"--project=/tmp/b", "--serve"}, "/tmp/b", "127.0.0.1:0", "", true},
      {{"--serve", "--listen", "127.0.0.1:8080"}, "", "127.0.0.1:8080", "", true},
      {{"-project"}, "", "", "flag needs an argument: -project", false},
      {{"-verbose"}, "", "", "flag provided but not defined: -verbose", false},
      {{"stray"}, "", "", "unexpected argument \"stray\"", false},
  };
  for (const auto& c : cases) {
    // argv[0] is the program name, which the parser skips, so each case's arguments follow it.
    std::vector<const char*> argv = {"TavixStudio"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto parsed = ParseCommandLine(static_cast<int>(argv.size()), argv.data());
    // Error cases compare only the message; their other expected fields go unused.
    if (!c.error.empty()) {
      ASSERT_FALSE(parsed.ok());
      EXPECT_EQ(parsed.error().Message(), c.error);
      continue;
    }
    ASSERT_TRUE(parsed.ok()) << parsed.error().Message();
    EXPECT_EQ(parsed->project, c.project);
    EXPECT_EQ(parsed->listen, c.listen);
    EXPECT_EQ(parsed->serve, c.serve);
  }
}

// Stop with nothing running is not an error. A Desktop made with an empty path reports an empty
// folder and an empty note.
TEST(DesktopTest, StopWithNothingRunningSucceedsAndStateIsEmpty) {
  Desktop desktop("");
  desktop.start(Context::Background(), [](auto&, auto&, auto&) {});
  desktop.Stop();
  DesktopState state = desktop.State();
  EXPECT_EQ(state.folder, "");
  EXPECT_EQ(state.note, "");
  desktop.shutdown();
}

TEST(DesktopTest, RunningOperationBlocksFolderChangesUntilItEnds) {
  Desktop desktop("");
  desktop.start(Context::Background(), [](auto&, auto&, auto&) {});
  // Admitting occupies the slot that ChooseFolder checks, as a running generation would.
  auto [ctx, cancel] = DesktopTestAccess::AdmitOperationContext(desktop);
  auto refused = desktop.ChooseFolder();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().Message(), "stop generation before changing the project");

  // Stop cancels the operation but leaves its slot to the operation itself.
  desktop.Stop();
  // The context is already cancelled, yet ChooseFolder is still refused, because only EndOperation
  // frees the slot.
  EXPECT_TRUE(ctx.Done());
  EXPECT_FALSE(desktop.ChooseFolder().ok());
  DesktopTestAccess::EndOperation(desktop, cancel);

  // Closing the window cancels whatever still runs.
  auto [late, late_cancel] = DesktopTestAccess::AdmitOperationContext(desktop);
  // shutdown cancels a context admitted after the earlier Stop. late_cancel still runs afterwards
  // to release what the context holds.
  desktop.shutdown();
  EXPECT_TRUE(late.Done());
  late_cancel();
}

// The table works on a Desktop that was never started.
TEST(BridgeTableTest, DecodesArgumentsAndRefusesBadOnes) {
  Desktop desktop("");
  BridgeTable table;
  BindMethods(table);
  auto state = table.Call(desktop, "State", Json::array());
  ASSERT_TRUE(state.ok());
  // State encodes both members even when they are empty.
  EXPECT_EQ(EncodeJson(*state), R"({"folder":"","note":""})");
  // The argument count is checked before any decoding: Stop takes 0 arguments, so one extra
  // argument is refused.
  auto extra = table.Call(desktop, "Stop", Json::array({"x"}));
  ASSERT_FALSE(extra.ok());
  EXPECT_EQ(extra.error().Message(), "method expects 0 arguments, got 1");

  // A wrong-typed argument is refused before the method runs; null reads as the zero value.
  struct Case {
    const char* method;
    Json args;
    std::string error;
  } cases[] = {
      {"OpenWeb", Json::array({1}), "json: cannot unmarshal into a value of type string"},
      {"FinishReview", Json::array({"r1", "yes"}),
       "json: cannot unmarshal into a value of type bool"},
      {"ReadAroundMatch", Json::array({"a.go", int64_t{1} << 31}),
       "json: cannot unmarshal into a value of type int"},
      {"PrepareGitReview", Json::array({Json::array({"a.go", 2})}),
       "json: cannot unmarshal into a value of type list of string"},
      {"Browse", Json("a"), "bridge arguments must be a list"},
      {"FinishReview", Json::array({nullptr, nullptr}), "this review is no longer available"},
  };
  for (const auto& c : cases) {
    auto result = table.Call(desktop, c.method, c.args);
    ASSERT_FALSE(result.ok()) << c.method;
    EXPECT_EQ(result.error().Message(), c.error) << c.method;
  }
}

// id, summary, files and model are always encoded; requiredProfile, readOnlyCount and undo appear
// only when set. Each file keeps path and diff, and drops create, remove, movePartner and
// selectionAfter when they are false or empty.
TEST(BridgeTableTest, ReviewLeavesOutEmptyMembersButNotItsList) {
  Review review;
  review.id = "r1";
  EXPECT_EQ(EncodeJson(ToJson(review)), R"({"id":"r1","summary":"","files":[],"model":""})");

  review.summary = "Move a";
  review.model = "m";
  review.requiredProfile = "unit";
  review.readOnlyCount = 2;
  review.undo = true;
  // File fields are, in order: path, diff, create, remove, movePartner, selectionAfter.
  review.files = {{"a.go", "--- a\n+++ b\n", true, true, "b.go", "a.go:1-2"},
                  {"c.go", "", false, false, "", ""}};
  EXPECT_EQ(EncodeJson(ToJson(review)),
            R"({"id":"r1","summary":"Move a","files":[{"path":"a.go","diff":"--- a\n+++ b\n",)"
            R"("create":true,"remove":true,"movePartner":"b.go","selectionAfter":"a.go:1-2"},)"
            R"({"path":"c.go","diff":""}],"model":"m","requiredProfile":"unit","readOnlyCount":2,)"
            R"("undo":true})");
}

}  // namespace
}  // namespace tavix::desktop
