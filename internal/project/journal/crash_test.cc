// Edits that die halfway: a separate process applies, undoes or recovers an edit and is stopped
// dead at one durable step; a fresh process then recovers. Every file must end up exactly as
// before or exactly as after the batch, nothing of the transaction may be left behind, and the
// project must stay editable and undoable.
#include <gtest/gtest.h>

#include <thread>

#include "internal/base/json.h"
#include "internal/base/text.h"
#include "internal/platform/fs.h"
#include "internal/platform/process.h"
#include "internal/platform/process_control.h"
#include "internal/platform/root.h"
#include "internal/platform/test_support.h"
#include "internal/project/journal/fault_points.h"
#include "internal/project/paths.h"
#include "internal/project/testing/edit_test_support.h"

#if TAVIX_FAULT_POINTS
namespace tavix::project {
namespace {

using testing::FileState;
using testing::Tree;

// The messages the driver prints after its status word; RunScenario decides which reference tree
// to compare against by whether recovery reports a roll-back or a completed write, and
// ExpectUsable stops undoing once it sees kNothingToUndo.
const char kRolledBack[] =
    "Interrupted edit rolled back. The project files match their state before the edit.";
const char kWritten[] = "All approved changes were already written. Recovery record cleared.";
const char kNoRecord[] = "No interrupted Tavix edit for this project.";
const char kNothingToUndo[] = "there is no saved edit to undo in this project";

// The code stays -1 when the driver process could not be run at all.
struct DriverRun {
  int code = -1;
  std::string status;   // "ok" or "error"
  std::string message;  // the rest of the first line
};

class CrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Pointing the config home at a scratch folder gives each test its own transaction folder,
    // which ExpectSettled then inspects under config_.
    ASSERT_TRUE(platform::testing::SetConfigHome(config_.path()).ok());
    auto self = platform::ExecutablePath();
    ASSERT_TRUE(self.ok());
    // The driver binary is expected to sit beside the test executable.
    driver_ = std::string(DirName(*self)) + "/tavix_edit_driver";
  }

  // A fresh project with the starting files.
  std::string NewProject() {
    // The counter gives every project its own folder, so the fault-free reference copy and each
    // crashed copy never share a lock, a record or an undo history.
    std::string path = base_.path() + "/p" + std::to_string(projects_++);
    EXPECT_TRUE(platform::MkdirAllPrivate(path).ok());
    auto root = platform::Root::Open(path);
    EXPECT_TRUE(root.ok());
    EXPECT_TRUE((*root)->Mkdir("src", 0755).ok());
    EXPECT_TRUE((*root)->Mkdir("lib", 0755).ok());
    for (const auto& [name, state] : Initial()) WriteFile(**root, name, state);
    return path;
  }
  // The four files cover an edited file, an executable, a moved file and a removed file, each with
  // distinct permission bits (0644, 0755, 0640, 0600), so a lost mode shows up as a tree
  // difference.
  static Tree Initial() {
    return {{"a.txt", {"alpha\n", 0644}},
            {"src/b.sh", {"#!/bin/sh\necho b\n", 0755}},
            {"m.txt", {"moving\n", 0640}},
            {"r.txt", {"removing\n", 0600}}};
  }
  // WriteFile removes any old file, creates the new one exclusively with 0600, and then sets the
  // wanted mode with Chmod.
  static void WriteFile(const platform::Root& root, const std::string& name,
                        const FileState& state) {
    (void)root.Remove(name);
    auto file = root.CreateExclusive(name, 0600);
    ASSERT_TRUE(file.ok()) << name;
    ASSERT_TRUE(file->WriteAll(state.text).ok());
    ASSERT_TRUE(file->Chmod(state.mode).ok());
    ASSERT_TRUE(file->Close().ok());
  }

  // Every regular file of the project, stage files included.
  static Tree TreeOf(const std::string& project) {
    Tree tree;
    auto root = platform::Root::Open(project);
    EXPECT_TRUE(root.ok());
    // The walk includes leftover stage files, so a transaction that leaves one behind makes the
    // tree differ from the expected one.
    Status walked = (*root)->Walk(".", [&](const std::string& path, const platform::DirEntry&) {
      auto info = (*root)->Lstat(path);
      if (info.ok() && info->IsRegular()) {
        auto file = (*root)->OpenRead(path);
        // An unreadable file is recorded as a marker text rather than skipped, so it still makes
        // the comparison fail.
        auto text = file.ok() ? file->ReadUpTo(1 << 20) : Result<std::string>(Error("unreadable"));
        tree[path] = {text.ok() ? *text : "<unreadable>", info->perm};
      }
      return platform::Root::WalkAction::kContinue;
    });
    EXPECT_TRUE(walked.ok());
    return tree;
  }

  std::string PlanFile(const Json& plan) {
    // Each plan gets a numbered file of its own, so a later run never reuses an earlier plan file.
    std::string path = base_.path() + "/plan" + std::to_string(plans_++) + ".json";
    EXPECT_TRUE(platform::WriteFileAtomic(path, plan.dump(), 0600).ok());
    return path;
  }

  DriverRun Driver(const std::vector<std::string>& args,
                   const std::vector<std::string>& extra_env = {}) {
    platform::ProcessSpec run_spec;
    run_spec.program = driver_;
    run_spec.args = args;
    // The child inherits the test's environment, with fault-point and hook variables appended.
    run_spec.env = platform::CurrentEnvironment();
    run_spec.env.insert(run_spec.env.end(), extra_env.begin(), extra_env.end());
    // A driver that hangs, for example paused and never resumed, fails after 60 seconds instead of
    // blocking the test.
    run_spec.timeout = std::chrono::seconds(60);
    auto result = platform::RunProcess(Context::Background(), run_spec);
    DriverRun run;
    if (!result.ok()) {
      ADD_FAILURE() << result.error().Message();
      return run;
    }
    run.code = result->exitCode;
    // Only the first output line is parsed: for "ok undone", status is "ok" and message is
    // "undone"; a line with no space becomes the status alone, with an empty message.
    std::string_view line = result->output;
    line = line.substr(0, line.find('\n'));
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);  // text output on Windows
    size_t space = line.find(' ');
    run.status = std::string(line.substr(0, space));
    if (space != std::string_view::npos) run.message = std::string(line.substr(space + 1));
    return run;
  }
  DriverRun Apply(const std::string& project, const Json& plan,
                  const std::vector<std::string>& env = {}) {
    return Driver({"apply", project, PlanFile(plan)}, env);
  }
  void MustSucceed(const DriverRun& run, const std::string& what) {
    ASSERT_EQ(run.code, 0) << what << ": " << run.status << " " << run.message;
  }

  // Nothing of a transaction left: no stage files, no record or temporary file for any project.
  void ExpectSettled(const std::string& project, const std::string& context) {
    for (const auto& [path, state] : TreeOf(project)) {
      EXPECT_FALSE(HasPrefix(BaseName(path), ".tavix-stage-")) << context << ": " << path;
    }
    // The same folder that the edit records live in under the config home; lock files may remain
    // there, but no pending temporary files and no records.
    auto folder = platform::Root::Open(config_.path() + "/TavixAI/edit-transactions");
    ASSERT_TRUE(folder.ok());
    Status walked = (*folder)->Walk(".", [&](const std::string& name, const platform::DirEntry&) {
      EXPECT_FALSE(HasPrefix(name, ".pending-")) << context;
      EXPECT_FALSE(HasSuffix(name, ".json")) << context << ": " << name;
      return platform::Root::WalkAction::kContinue;
    });
    EXPECT_TRUE(walked.ok());
  }

  // After recovery the project takes a further edit, undoes it, and undoes every saved batch
  // back to the starting files.
  void ExpectUsable(const std::string& project, const std::string& context) {
    // Recovery's result is kept so the further edit and its undo can be checked to return exactly
    // to it.
    Tree recovered = TreeOf(project);
    MustSucceed(Apply(project, {{"edits", {{{"path", "src/b.sh"}, {"after", "further\n"}}}}}),
                context + ": further edit");
    EXPECT_EQ(TreeOf(project).at("src/b.sh"), (FileState{"further\n", 0755})) << context;
    MustSucceed(Driver({"undo", project}), context + ": undo of the further edit");
    EXPECT_EQ(TreeOf(project), recovered) << context;
    // At most ten undos are tried; the first refusal must be the nothing-to-undo message, and the
    // tree must then match Initial, so every saved batch was undone.
    for (int i = 0; i < 10; ++i) {
      DriverRun undo = Driver({"undo", project});
      if (undo.code != 0) {
        EXPECT_EQ(undo.message, kNothingToUndo) << context;
        break;
      }
    }
    EXPECT_EQ(TreeOf(project), Initial()) << context;
    ExpectSettled(project, context);
  }

  struct Scenario {
    std::string name;
    std::vector<Json> setup;  // batches applied first, without faults
    bool undo = false;        // the action: undo the latest batch, else apply `plan`
    Json plan;
    std::vector<std::string> points;  // the durable steps the action passes
  };

  // A fault-free run on a reference project first yields the trees before and after the action;
  // then, for each fault point, a fresh project repeats the setup, dies at that point, and
  // recovers.
  void RunScenario(const Scenario& s) {
    // The states before and after the action, from a run without faults.
    std::string reference = NewProject();
    for (const Json& batch : s.setup) MustSucceed(Apply(reference, batch), s.name + " setup");
    Tree before = TreeOf(reference);
    MustSucceed(s.undo ? Driver({"undo", reference}) : Apply(reference, s.plan), s.name);
    Tree after = TreeOf(reference);
    // The action must change something, or a recovery could not be told apart from a roll-back.
    ASSERT_NE(before, after) << s.name;

    for (const std::string& point : s.points) {
      const std::string context = s.name + " stopped at " + point;
      std::string project = NewProject();
      for (const Json& batch : s.setup) MustSucceed(Apply(project, batch), context + " setup");
      std::vector<std::string> env = {"TAVIX_FAULT_POINT=" + point};
      DriverRun crashed = s.undo ? Driver({"undo", project}, env) : Apply(project, s.plan, env);
      // The fault exit code proves the step was actually reached; a point name the action never
      // passes fails here.
      ASSERT_EQ(crashed.code, kFaultPointExitCode) << context << " was not reached: "
                                                   << crashed.status << " " << crashed.message;

      DriverRun recovered = Driver({"recover", project});
      ASSERT_EQ(recovered.code, 0) << context << ": " << recovered.message;
      // Either outcome is accepted, but the tree must match the one recovery announces.
      if (recovered.message == kRolledBack) {
        EXPECT_EQ(TreeOf(project), before) << context;
      } else {
        EXPECT_EQ(recovered.message, kWritten) << context;
        EXPECT_EQ(TreeOf(project), after) << context;
      }
      ExpectSettled(project, context);
      // A second recovery must find no record left.
      EXPECT_EQ(Driver({"recover", project}).message, kNoRecord) << context;
      ExpectUsable(project, context);
    }
  }

  // BatchA edits, creates and moves; the driver gives a created file mode 0600.
  static Json BatchA() {
    return {{"edits", {{{"path", "a.txt"}, {"after", "ALPHA\n"}}}},
            {"create", {{{"path", "n.txt"}, {"after", "fresh\n"}}}},
            {"moves", {"m.txt:lib/m.txt"}}};
  }
  // Changes and removes files that batch A created: a tracked replacement and a linked removal.
  static Json BatchC() {
    return {{"edits", {{{"path", "n.txt"}, {"after", "fresh 2\n"}}}}, {"removals", {"lib/m.txt"}}};
  }

  platform::testing::ScratchDir config_;
  platform::testing::ScratchDir base_;
  std::string driver_;
  int projects_ = 0;
  int plans_ = 0;
};

// Each scenario lists the durable steps its action passes; RunScenario fails on any listed step
// that is not reached.
TEST_F(CrashTest, ApplyOfEditsCreationAndMove) {
  RunScenario({"apply A", {}, false, BatchA(),
               {"record-saved", "stage-written-0", "stage-written-1", "stage-written-2",
                "entry-checked-0", "entry-written-0", "entry-written-1", "entry-written-2",
                "entry-written-3", "entries-synced", "history-saved", "latest-saved",
                "stages-removed"}});
}

TEST_F(CrashTest, ApplyOfEditAndRemoval) {
  RunScenario({"apply B",
               {},
               false,
               {{"edits", {{{"path", "src/b.sh"}, {"after", "#!/bin/sh\necho B\n"}}}},
                {"removals", {"r.txt"}}},
               {"record-saved", "stage-written-0", "entry-written-0", "entry-written-1",
                "entries-synced", "history-saved", "latest-saved", "stages-removed"}});
}

TEST_F(CrashTest, ApplyToFilesCreatedByAnEarlierBatch) {
  RunScenario({"apply C after A", {BatchA()}, false, BatchC(),
               {"record-saved", "stage-written-0", "stages-recorded", "entry-written-0",
                "entry-written-1", "entries-synced", "history-saved", "latest-saved",
                "stages-removed"}});
}

TEST_F(CrashTest, UndoOfABatch) {
  RunScenario({"undo A", {BatchA()}, true, {},
               {"record-saved", "stage-written-0", "stage-written-3", "entry-written-0",
                "entry-written-1", "entry-written-2", "entry-written-3", "entries-synced",
                "stages-removed"}});
}

TEST_F(CrashTest, UndoOfALinkedBatch) {
  RunScenario({"undo C", {BatchA(), BatchC()}, true, {},
               {"record-saved", "stage-written-0", "stage-written-1", "stages-recorded",
                "entry-written-0", "entry-written-1", "entries-synced", "history-saved",
                "latest-saved", "stages-removed"}});
}

// A file appears in the way halfway through, the transaction rolls back, and the process dies
// during the roll-back. Recovery refuses while the intruding file is there, and rolls back once
// the user has removed it.
TEST_F(CrashTest, RollBackInterrupted) {
  // For each of these points the roll-back itself is stopped partway.
  for (const std::string point : {"rolled-back-1", "rolled-back-0", "stages-removed"}) {
    const std::string context = "roll-back stopped at " + point;
    std::string project = NewProject();
    Tree before = TreeOf(project);
    DriverRun crashed =
        Apply(project, BatchA(),
              {"TAVIX_FAULT_POINT=" + point, "TAVIX_DRIVER_TOUCH=entry-written-1|lib/m.txt|intruder\n"});
    ASSERT_EQ(crashed.code, kFaultPointExitCode) << context << ": " << crashed.message;

    Tree stopped = TreeOf(project);
    DriverRun refused = Driver({"recover", project});
    // Recovery refuses with exit code 1 and must leave the stopped tree untouched.
    EXPECT_EQ(refused.code, 1) << context;
    EXPECT_TRUE(HasPrefix(refused.message, "\"lib/m.txt\" has other changes. Tavix kept the files "
                                           "and recovery data at "))
        << context << ": " << refused.message;
    EXPECT_EQ(TreeOf(project), stopped) << context;

    auto root = platform::Root::Open(project);
    ASSERT_TRUE(root.ok());
    // Once the intruding file is gone, recovery can roll back to the starting files.
    ASSERT_TRUE((*root)->Remove("lib/m.txt").ok());
    DriverRun recovered = Driver({"recover", project});
    ASSERT_EQ(recovered.code, 0) << context << ": " << recovered.message;
    EXPECT_EQ(recovered.message, kRolledBack) << context;
    EXPECT_EQ(TreeOf(project), before) << context;
    ExpectSettled(project, context);
    ExpectUsable(project, context);
  }
}

// Recovery itself dies while rolling back; the next recovery completes it.
TEST_F(CrashTest, RecoveryInterrupted) {
  for (const std::string point : {"recovery-restored-0", "recovery-restored-1", "stages-removed"}) {
    const std::string context = "recovery stopped at " + point;
    std::string project = NewProject();
    Tree before = TreeOf(project);
    // The apply dies at entry-written-1 to leave a record behind, and then the first recovery dies
    // at the chosen point.
    ASSERT_EQ(Apply(project, BatchA(), {"TAVIX_FAULT_POINT=entry-written-1"}).code,
              kFaultPointExitCode);
    DriverRun stopped = Driver({"recover", project}, {"TAVIX_FAULT_POINT=" + point});
    ASSERT_EQ(stopped.code, kFaultPointExitCode) << context << ": " << stopped.message;
    DriverRun recovered = Driver({"recover", project});
    ASSERT_EQ(recovered.code, 0) << context << ": " << recovered.message;
    EXPECT_EQ(recovered.message, kRolledBack) << context;
    EXPECT_EQ(TreeOf(project), before) << context;
    ExpectSettled(project, context);
    ExpectUsable(project, context);
  }
}

// Two processes apply to one project at once: the first holds the lock while it writes, the
// second is refused at once and changes nothing.
TEST_F(CrashTest, TwoProcessesApplyingAtOnce) {
  std::string project = NewProject();
  // The meeting folder is the rendezvous: the paused driver writes "paused" there and waits until
  // the test writes "resume".
  std::string meeting = base_.path() + "/meeting";
  ASSERT_TRUE(platform::MkdirAllPrivate(meeting).ok());
  DriverRun first;
  std::thread writer([&] {
    first = Apply(project, BatchA(), {"TAVIX_DRIVER_PAUSE=entry-written-1|" + meeting});
  });
  bool paused = false;
  // Polling allows up to 3000 × 10 ms = 30 s for the first driver to reach its pause.
  for (int i = 0; i < 3000 && !paused; ++i) {
    paused = platform::ReadFileLimited(meeting + "/paused", 16).ok();
    if (!paused) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(paused);
  Tree midway = TreeOf(project);
  // While the first driver holds the lock, apply, recover and undo are all refused with the same
  // message and change nothing.
  DriverRun second = Apply(project, {{"edits", {{{"path", "r.txt"}, {"after", "second\n"}}}}});
  DriverRun recovery = Driver({"recover", project});
  DriverRun undo = Driver({"undo", project});
  EXPECT_EQ(TreeOf(project), midway);
  // Resuming lets the first driver finish; the join must come before first is read.
  ASSERT_TRUE(platform::WriteFileAtomic(meeting + "/resume", "", 0600).ok());
  writer.join();

  EXPECT_EQ(second.code, 1);
  EXPECT_EQ(second.message, "another Tavix edit is writing to this project");
  EXPECT_EQ(recovery.message, "another Tavix edit is writing to this project");
  EXPECT_EQ(undo.message, "another Tavix edit is writing to this project");
  EXPECT_EQ(first.code, 0) << first.message;
  Tree expected = Initial();
  expected["a.txt"].text = "ALPHA\n";
  // The created file gets mode 0600, and the moved file keeps both its text and its mode.
  expected["n.txt"] = {"fresh\n", 0600};
  expected["lib/m.txt"] = expected["m.txt"];
  expected.erase("m.txt");
  EXPECT_EQ(TreeOf(project), expected);
  ExpectSettled(project, "after both writers");
}

}  // namespace
}  // namespace tavix::project
#endif
