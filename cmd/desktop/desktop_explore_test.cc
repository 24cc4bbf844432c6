// ExploreContext through the bridge table: its admission, a model's plan searched in a real
// folder against the stand-in Studio server, and Stop.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include "cmd/desktop/bridge.h"
#include "cmd/desktop/desktop.h"
#include "cmd/desktop/desktop_test_access.h"
#include "internal/platform/fs.h"
#include "internal/project/testing/test_tree.h"
#include "internal/studio/testing/studio_double.h"

namespace tavix::desktop {
namespace {

using namespace std::chrono_literals;
using project::testing::TestTree;
using studio::testing::Reply;
using studio::testing::StreamStep;
using studio::testing::StudioDouble;

// The one refusal text for every reason an exploration is not admitted.
constexpr char kNotNow[] =
    "open a project, connect Studio, and finish any pending work before exploring";

// Success maps to "ok", so each check is a single string comparison.
std::string ErrorOf(const Result<Json>& r) { return r.ok() ? "ok" : r.error().Message(); }

wire::Event Delta(std::string text) { return wire::Event{std::move(text), "", false, "", ""}; }
wire::Event Done() { return wire::Event{"", "", true, "", ""}; }

class ExploreContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Connecting without remembering forgets a remembered file: keep the user's own out of reach.
    auto config = platform::MakeTempDir("tavix-config-");
    ASSERT_TRUE(config.ok());
    // The temporary directory becomes XDG_CONFIG_HOME for each test, and TearDown removes it.
    config_ = *config;
    ::setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
    // Registers Desktop's methods in table_, through which Call dispatches by name.
    BindMethods(table_);
    tree_.Write("net/retry.go", "package net\n\n// retry delay grows with backoff\n");
    tree_.Write("net/client.go", "package net\n\nfunc Get() { backoff() }\n");
  }
  void TearDown() override {
    // Shutdown comes before the environment is restored; a failure to remove the directory is
    // ignored.
    if (desktop_) desktop_->shutdown();
    ::unsetenv("XDG_CONFIG_HOME");
    (void)platform::RemoveAll(config_);
  }
  void Start(const std::string& folder, bool connected) {
    // An empty folder string starts a Desktop with no project open; the start callback ignores its
    // arguments.
    desktop_ = std::make_unique<Desktop>(folder);
    desktop_->start(Context::Background(), [](auto&, auto&, auto&) {});
    if (connected) {
      ASSERT_EQ(ErrorOf(Call("Connect", {studio_.Origin(), StudioDouble::kToken, false})), "ok");
    }
  }
  Result<Json> Call(std::string_view method, Json args = Json::array()) {
    return table_.Call(*desktop_, method, args);
  }
  Result<Json> Explore(const Json& refs = Json::array()) {
    return Call("ExploreContext", {"studio-small", "why is the retry slow?", refs});
  }
  size_t PlanRequests() const { return studio_.Requests("/api/complete").size(); }
  bool WaitForThePlanRequest() const {
    // Polls up to 500 times 10 ms, about 5 s, and returns true only if exactly one plan request
    // arrived.
    for (int i = 0; i < 500 && PlanRequests() == 0; ++i) std::this_thread::sleep_for(10ms);
    return PlanRequests() == 1;
  }
  // Starts an exploration whose plan the model begins and then holds until the test releases
  // it; returns once the plan was requested.
  std::future<Result<Json>> ExploreWithAHeldPlan() {
    // Half of the plan is sent, then the stream holds until Release sends the rest and the done
    // event.
    studio_.On("POST", "/api/complete",
               Reply::Stream({StreamStep::Event(Delta("{\"queries\":")), StreamStep::Hold(),
                              StreamStep::Event(Delta("[\"backoff\"]}")), StreamStep::Event(Done())}));
    auto exploring = std::async(std::launch::async, [this] { return Explore(); });
    EXPECT_TRUE(WaitForThePlanRequest());
    return exploring;
  }

  std::string config_;
  TestTree tree_;
  StudioDouble studio_;
  BridgeTable table_;
  std::unique_ptr<Desktop> desktop_;
};

TEST_F(ExploreContextTest, NeedsAFolderAConnectionAndNoPendingWork) {
  struct Case {
    const char* name;
    bool folder;
    bool connected;
    std::function<void(Desktop&)> occupy;
  } cases[] = {
      {"no folder", false, true, nullptr},
      {"not connected", true, false, nullptr},
      {"an operation runs", true, true, [](Desktop& d) { DesktopTestAccess::AdmitOperation(d); }},
      {"an edit is staged", true, true, [](Desktop& d) { DesktopTestAccess::Stage(d, StagedEdit{}); }},
  };
  for (const Case& c : cases) {
    // Each case gets a new Desktop, and the one before was shut down at the end of its case.
    Start(c.folder ? tree_.path() : "", c.connected);
    if (c.occupy) c.occupy(*desktop_);
    EXPECT_EQ(ErrorOf(Explore()), kNotNow) << c.name;
    desktop_->shutdown();
  }
  // No case reached the model.
  EXPECT_EQ(PlanRequests(), 0u);
}

TEST_F(ExploreContextTest, ReturnsTheRangesOfThePlansQueriesAndEndsTheOperation) {
  Start(tree_.path(), true);
  studio_.On("POST", "/api/complete",
             Reply::Events({Delta("{\"queries\":[\"retry delay\",\"backoff\"]}"), Done()}));
  auto found = Explore(Json::array({"net/client.go:3-3"}));
  ASSERT_TRUE(found.ok()) << ErrorOf(found);
  EXPECT_EQ(EncodeJson(*found),
            R"({"matches":[{"path":"net/retry.go","line":3,"snippet":"// retry delay grows with backoff",)"
            R"("selectable":true,"startLine":1,"endLine":3,"terms":["retry delay","backoff"]},)"
            R"({"path":"net/client.go","line":3,"snippet":"func Get() { backoff() }","selectable":true,)"
            R"("startLine":1,"endLine":3,"terms":["backoff"]}],"limited":false,)"
            R"("queries":["retry delay","backoff"]})");
  Json sent = studio_.Requests("/api/complete").back().JsonBody();
  EXPECT_EQ(sent["mode"], "context-queries");
  EXPECT_EQ(sent["context"].get<std::string>(),
            R"([{"path":"net/client.go","content":"func Get() { backoff() }\n","startLine":3,"endLine":3}])");

  // A failed exploration ends the operation as well: the next one is admitted.
  studio_.On("POST", "/api/complete", Reply::Events({Delta("retry, backoff"), Done()}));
  EXPECT_EQ(ErrorOf(Explore()), "the model did not return a valid search plan");
  // A task of only whitespace fails validation.
  EXPECT_EQ(ErrorOf(Call("ExploreContext", {"studio-small", " ", Json::array()})),
            "enter a search task up to 800 UTF-8 bytes");
  // A path outside the project fails with the same text as ReadFile gives for it.
  EXPECT_EQ(ErrorOf(Explore(Json::array({"../outside.go"}))),
            ErrorOf(Call("ReadFile", {"../outside.go"})));
  // After three failures this one is still admitted and reaches the model, so each failure ended
  // its operation.
  EXPECT_EQ(ErrorOf(Explore()), "the model did not return a valid search plan");
}

TEST_F(ExploreContextTest, StopEndsTheModelRequest) {
  Start(tree_.path(), true);
  auto exploring = ExploreWithAHeldPlan();
  // While it runs it is the one running operation.
  EXPECT_EQ(ErrorOf(Explore()), kNotNow);
  EXPECT_EQ(ErrorOf(Call("ChooseFolder")), "stop generation before changing the project");
  ASSERT_TRUE(Call("Stop").ok());
  ASSERT_EQ(exploring.wait_for(5s), std::future_status::ready);
  Result<Json> stopped = exploring.get();
  ASSERT_FALSE(stopped.ok());
  // Stop shows up here as context cancellation, not as the "generation stopped" text of the
  // generation tests.
  EXPECT_TRUE(Is(stopped.error(), ContextCanceled())) << ErrorOf(stopped);
  studio_.Release();
  // The server's held stream is released and must close before the next exploration starts.
  EXPECT_TRUE(studio_.WaitForStreamsToEnd(5s));

  studio_.On("POST", "/api/complete", Reply::Events({Delta("{\"queries\":[]}"), Done()}));
  // An empty query list is a valid plan: the exploration after Stop succeeds.
  EXPECT_EQ(ErrorOf(Explore()), "ok");
}

TEST_F(ExploreContextTest, ShutdownDuringAnExplorationCancelsIt) {
  Start(tree_.path(), true);
  auto exploring = ExploreWithAHeldPlan();
  // Shutdown, not Stop, ends the held exploration here.
  desktop_->shutdown();
  ASSERT_EQ(exploring.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(exploring.get().ok());
  studio_.Release();
}

}  // namespace
}  // namespace tavix::desktop
