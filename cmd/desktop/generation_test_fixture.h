// A connected Desktop over a real Git project in a temporary folder, talking to the stand-in
// Studio server, with the events it emits recorded: for tests of the generation flow.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cmd/desktop/bridge.h"
#include "cmd/desktop/desktop.h"
#include "cmd/desktop/desktop_test_access.h"
#include "internal/platform/fs.h"
#include "internal/platform/process.h"
#include "internal/platform/process_control.h"
#include "internal/project/testing/test_tree.h"
#include "internal/studio/testing/studio_double.h"

namespace tavix::desktop {

// One call of the emit callback given to Desktop::start, kept by value so a test can compare whole
// event lists with ==.
struct EmittedEvent {
  std::string name;  // "generation:delta" or "generation:queue"
  std::string id;
  std::string text;
  bool operator==(const EmittedEvent&) const = default;
};

// Each test starts with a fresh config folder, a committed repository holding a.go and b.go, and a
// Desktop connected to the studio double; methods are reached by name through the BridgeTable, as
// the page reaches them.
class GenerationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // XDG_CONFIG_HOME points at a temporary folder so that whatever the Desktop stores under the
    // user configuration stays inside the test; TearDown restores the previous value.
    auto config = platform::MakeTempDir("tavix-config-");
    ASSERT_TRUE(config.ok());
    config_ = *config;
    previous_config_ = platform::GetEnv("XDG_CONFIG_HOME");
    ASSERT_TRUE(platform::SetEnv("XDG_CONFIG_HOME", config_).ok());
    tree.GitInit();
    tree.Write("a.go", "package a\n\nfunc A() int { return 1 }\n");
    tree.Write("b.go", "package a\n\nfunc B() int { return 2 }\n");
    // Committing gives every test a clean working tree with known contents.
    tree.Commit();
    BindMethods(table);
    desktop = std::make_unique<Desktop>(tree.path());
    StartDesktop();
    ASSERT_TRUE(Connect().ok());
  }
  void TearDown() override {
    // desktop is null when an assertion in SetUp failed before it was created.
    if (desktop) desktop->shutdown();
    (void)platform::SetEnv("XDG_CONFIG_HOME", previous_config_);
    (void)platform::RemoveAll(config_);
  }

  void StartDesktop() {
    desktop->start(Context::Background(), [this](const std::string& name, const std::string& id,
                                                 const std::string& text) {
      // The hook is copied under the lock but run after the lock is released, so a hook may call
      // Events or OnEvent without deadlocking on events_mu_.
      std::function<void(const EmittedEvent&)> hook;
      {
        std::lock_guard lock(events_mu_);
        events_.push_back({name, id, text});
        hook = on_event_;
      }
      events_cv_.notify_all();
      if (hook) hook({name, id, text});
    });
  }

  Result<Json> Connect() {
    // The double's own origin and token are used, so the connection is accepted.
    return table.Call(*desktop, "Connect",
                      Json::array({studio.Origin(), studio::testing::StudioDouble::kToken, false}));
  }
  Result<Json> Call(const std::string& method, Json args = Json::array()) {
    return table.Call(*desktop, method, args);
  }
  Result<Json> Generate(const Generation& generation) {
    return Call("Generate", Json::array({ToJson(generation)}));
  }
  static std::string ErrorText(const Result<Json>& result) {
    return result.ok() ? "(succeeded)" : result.error().Message();
  }

  // A request as the page sends it, every key present.
  static Generation Ask(std::string prompt, std::vector<std::string> files = {}) {
    Generation g;
    // A fixed id, so tests can match the id that emitted events carry.
    g.id = "7";
    g.model = "studio-small";
    g.mode = "ask";
    g.prompt = std::move(prompt);
    g.files = std::move(files);
    return g;
  }
  static Generation Edit(std::string prompt, std::vector<std::string> files,
                         std::string model = "studio-small") {
    Generation g = Ask(std::move(prompt), std::move(files));
    g.mode = "edit";
    g.model = std::move(model);
    return g;
  }

  // Events emitted so far.
  std::vector<EmittedEvent> Events() {
    std::lock_guard lock(events_mu_);
    return events_;
  }
  // Counts every event since the test began, not only new ones; returns false if count is not
  // reached within ten seconds.
  bool WaitForEvents(size_t count) {
    std::unique_lock lock(events_mu_);
    return events_cv_.wait_for(lock, std::chrono::seconds(10),
                               [&] { return events_.size() >= count; });
  }
  // Runs hook on the emitting thread for each later event.
  void OnEvent(std::function<void(const EmittedEvent&)> hook) {
    // Set under the same lock the emitter copies it under, so each event runs either the old hook
    // or the new one.
    std::lock_guard lock(events_mu_);
    on_event_ = std::move(hook);
  }

  std::vector<wire::Message> History() { return DesktopTestAccess::Workbench(*desktop).History(); }
  std::vector<studio::testing::RecordedRequest> Completions() {
    // Only the requests the double recorded on the completion endpoint.
    return studio.Requests("/api/complete");
  }
  // True when no operation runs and nothing is staged: a new request would be admitted.
  bool Idle() { return DesktopTestAccess::Idle(*desktop); }

  studio::testing::StudioDouble studio;
  project::testing::TestTree tree;
  BridgeTable table;
  std::unique_ptr<Desktop> desktop;

 private:
  std::string config_, previous_config_;
  std::mutex events_mu_;
  std::condition_variable events_cv_;
  std::vector<EmittedEvent> events_;
  std::function<void(const EmittedEvent&)> on_event_;
};

}  // namespace tavix::desktop
