// Saves that die halfway: a separate process saves a session and is stopped dead at one step of
// the write; fresh processes then list and load. The session must read back exactly as before or
// exactly as after the save, never torn, and the store must take further saves.
#include <gtest/gtest.h>

#include <filesystem>

#include "internal/base/text.h"
#include "internal/platform/fs.h"
#include "internal/platform/process.h"
#include "internal/platform/test_support.h"
#include "internal/project/paths.h"
#include "internal/project/testing/test_tree.h"

#if TAVIX_FAULT_POINTS
namespace tavix::studio {
namespace {

namespace fs = std::filesystem;

constexpr int kFaultPointExitCode = 86;
constexpr char kServer[] = "https://studio.example";
#ifdef _WIN32
constexpr char kConfigVariable[] = "APPDATA";
constexpr char kDriverName[] = "tavix_session_driver.exe";
#else
constexpr char kConfigVariable[] = "XDG_CONFIG_HOME";
constexpr char kDriverName[] = "tavix_session_driver";
#endif

// Whether an environment entry sets the configuration variable; Windows ignores the letter case
// of names.
bool SetsConfigVariable(std::string_view entry) {
  const std::string prefix = std::string(kConfigVariable) + "=";
#ifdef _WIN32
  return HasPrefix(ToUpper(entry.substr(0, prefix.size())), prefix);
#else
  return HasPrefix(entry, prefix);
#endif
}

struct DriverRun {
  int code = -1;
  std::string line;  // "ok ..." or "error ..."
};

class SessionCrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto self = platform::ExecutablePath();
    ASSERT_TRUE(self.ok());
    driver_ = std::string(project::DirName(*self)) + "/" + kDriverName;
    project_.Write("src/a.go", "package a\n");
  }

  DriverRun Driver(const std::string& config, std::vector<std::string> args,
                   const std::string& fault_point = "") {
    platform::ProcessSpec spec;
    spec.program = driver_;
    args.insert(args.begin() + 1, {project_.path(), kServer});
    spec.args = args;
    // The driver's configuration folder is this run's alone, whatever the test's own is.
    for (std::string& entry : platform::CurrentEnvironment()) {
      if (!SetsConfigVariable(entry)) spec.env.push_back(std::move(entry));
    }
    spec.env.push_back(std::string(kConfigVariable) + "=" + config);
    if (!fault_point.empty()) spec.env.push_back("TAVIX_FAULT_POINT=" + fault_point);
    spec.timeout = std::chrono::seconds(60);
    auto result = platform::RunProcess(Context::Background(), spec);
    DriverRun run;
    if (!result.ok()) {
      ADD_FAILURE() << result.error().Message();
      return run;
    }
    run.code = result->exitCode;
    // The first line, without its end ("\r\n" from a Windows program's standard output).
    run.line = result->output.substr(0, result->output.find_first_of("\r\n"));
    return run;
  }

  platform::testing::ScratchDir scratch_;
  project::testing::TestTree project_;
  std::string driver_;
};

TEST_F(SessionCrashTest, ASaveStoppedAtAnyStepLeavesTheOldOrTheNewSession) {
  struct Point {
    std::string name;
    bool renamed;  // the new session is in place when the process dies here
  } points[] = {{"session-temp-created", false},
                {"session-half-written", false},
                {"session-temp-synced", false},
                {"session-renamed", true}};
  int round = 0;
  for (const Point& point : points) {
    for (bool had_old : {true, false}) {
      const std::string context = point.name + (had_old ? " over a saved session" : " of a new one");
      std::string config = scratch_ / ("config" + std::to_string(round++));
      if (had_old) {
        DriverRun first = Driver(config, {"save", "plan", "old notes", "src/a.go"});
        ASSERT_EQ(first.code, 0) << context << ": " << first.line;
      }
      DriverRun crashed = Driver(config, {"save", "Plan", "new notes", "src/a.go"}, point.name);
      ASSERT_EQ(crashed.code, kFaultPointExitCode) << context << " was not reached: " << crashed.line;

      DriverRun loaded = Driver(config, {"load", "plan"});
      DriverRun listed = Driver(config, {"list"});
      if (point.renamed) {
        EXPECT_EQ(loaded.line, "ok new notes") << context;
        EXPECT_EQ(listed.line, "ok Plan") << context;
      } else if (had_old) {
        EXPECT_EQ(loaded.line, "ok old notes") << context;
        EXPECT_EQ(listed.line, "ok plan") << context;
      } else {
        EXPECT_EQ(loaded.line, "error no saved session named \"plan\" for this project") << context;
        EXPECT_EQ(listed.line, "ok ") << context;
      }

      // What a crash can leave behind is a temporary file, which no reader takes for a session.
      std::string store;
      for (const auto& entry : fs::recursive_directory_iterator(config + "/TavixAI/workbench")) {
        if (entry.is_directory()) store = entry.path().string();
        std::string name = entry.path().filename().string();
        if (entry.is_regular_file() && !HasSuffix(name, ".json")) {
          EXPECT_TRUE(HasPrefix(name, ".session-")) << context << ": " << name;
        }
      }
      // Once old enough to belong to no save under way, the leftover goes at the next save.
      ASSERT_FALSE(store.empty()) << context;
      int leftovers = 0;
      for (const auto& entry : fs::directory_iterator(store)) {
        if (HasPrefix(entry.path().filename().string(), ".session-")) {
          ++leftovers;
          fs::last_write_time(entry.path(),
                              fs::file_time_type::clock::now() - std::chrono::hours(1));
        }
      }
      EXPECT_EQ(leftovers, point.renamed ? 0 : 1) << context;
      DriverRun again = Driver(config, {"save", "plan", "after the crash"});
      ASSERT_EQ(again.code, 0) << context << ": " << again.line;
      for (const auto& entry : fs::directory_iterator(store)) {
        EXPECT_FALSE(HasPrefix(entry.path().filename().string(), ".session-"))
            << context << ": " << entry.path();
      }
      EXPECT_EQ(Driver(config, {"load", "PLAN"}).line, "ok after the crash") << context;
      EXPECT_EQ(Driver(config, {"list"}).line, "ok plan") << context;
    }
  }
}

}  // namespace
}  // namespace tavix::studio
#endif
