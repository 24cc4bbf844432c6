/*
 * Runs a project's tests in a container on snapshot folders. verify resolves the profile, clears
 * leftovers of earlier runs, finds the Docker engine and image, builds the workspace and optional
 * baseline in a temporary folder, checks quoted test references, and runs the tests once or twice.
 * The whole run is bounded by a timeout of 90 s for one run or 180 s for a comparison. Verify,
 * CompareVerification and VerifyQuestion all call verify with different arguments, and a
 * TestRunWatch carried in the context is told when the proposal run begins.
 */
#include "internal/project/verify/verify.h"

#include "internal/platform/fs.h"
#include "internal/project/edits/plan_internal.h"
#include "internal/project/edits/references.h"
#include "internal/project/verify/engine.h"
#include "internal/project/verify/leftovers.h"
#include "internal/project/verify/verification_snapshot.h"

namespace tavix::project {
namespace {

using namespace std::chrono_literals;

constexpr auto kSingleLimit = 90s;
constexpr auto kComparisonLimit = 180s;
// WithTestRunWatch stores a watch under this key, and testRunWatch reads it back.
const ContextKey<TestRunWatch> kTestRunWatchKey;

// The temporary folder of one verification, removed with everything in it on every way out.
class TempFolder {
 public:
  explicit TempFolder(std::string path) : path_(std::move(path)) {}
  ~TempFolder() { (void)platform::RemoveAll(path_); }
  // Copying is deleted so that the folder is removed exactly once.
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Returns a run with an empty verification and the error set.
VerificationRun failed(Error err) { return {{}, std::move(err)}; }

VerificationRun verify(const Context& ctx, const platform::Root& root, std::string_view name,
                       const std::vector<Snapshot>* tests, bool compare, const EditPlan& plan) {
  // Read-only references are checked against the project before any container work starts.
  if (Status refs = CheckReadOnlyReferences(root, plan.readOnlyReferences); !refs.ok()) {
    return failed(refs.error());
  }
  std::optional<verificationProfile> profile = lookupProfile(name);
  if (!profile) return failed(Error("choose the python, go, node, or npm verification profile"));

  // cancel runs after the lambda returns on every path, which releases the timer.
  auto [run_ctx, cancel] = WithTimeout(ctx, compare ? kComparisonLimit : kSingleLimit);
  VerificationRun run = [&, &run_ctx = run_ctx]() -> VerificationRun {
    // What earlier runs of a program that died left behind goes first. A leftover that cannot be
    // cleared is no reason to refuse this run; the next one tries again.
    (void)removeStaleVerificationFolders();
    auto engine = resolveDocker(run_ctx);
    if (!engine.ok()) return failed(engine.error());
    (void)removeStaleVerificationContainers(run_ctx, *engine);
    auto image = engine->verificationImage(run_ctx, profile->image);
    if (!image.ok()) return failed(image.error());

    // TempFolder removes the whole tree when the lambda returns, after the container runs have
    // finished.
    auto made = platform::MakeTempDir(verificationFolderPrefix());
    if (!made.ok()) return failed(made.error());
    TempFolder temp(*made);
    auto folders = platform::Root::Open(temp.path());
    if (!folders.ok()) return failed(folders.error());
    if (Status ws = (*folders)->Mkdir("workspace", 0755); !ws.ok()) return failed(ws.error());
    const std::string workspace = temp.path() + "/workspace";
    std::optional<std::string> baseline;
    if (compare) {
      if (Status bs = (*folders)->Mkdir("baseline", 0755); !bs.ok()) return failed(bs.error());
      baseline = temp.path() + "/baseline";
    }
    if (Status built = snapshotVerificationPair(run_ctx, root, workspace, baseline, plan);
        !built.ok()) {
      return failed(built.error());
    }
    if (tests != nullptr) {
      if (Status checked = checkTestReferences(workspace, *tests); !checked.ok()) {
        return failed(checked.error());
      }
    }
    // A timeout reached while copying stops the run here, before the engine is called.
    if (auto ended = run_ctx.Err()) return failed(*ended);

    if (!compare) return engine->verifySnapshot(run_ctx, root, name, workspace, *image, *profile);

    // The baseline runs first, and its failure stops the comparison; a failing proposal run still
    // returns with the baseline's result attached.
    VerificationRun before = engine->verifySnapshot(run_ctx, root, name, *baseline, *image, *profile);
    if (!before.ok()) return failed(Wrap(*before.error, "working-tree tests"));
    if (const TestRunWatch* watch = testRunWatch(run_ctx); watch && watch->proposalStarted) {
      watch->proposalStarted();
    }
    VerificationRun after = engine->verifySnapshot(run_ctx, root, name, workspace, *image, *profile);
    // Only the baseline's output and exit code are kept, with no nested baseline.
    after.verification.Baseline = std::make_shared<const Verification>(
        Verification{before.verification.Output, before.verification.ExitCode, nullptr});
    if (!after.ok()) after.error = Wrap(*after.error, "proposal tests");
    return after;
  }();
  cancel();
  return run;
}

}  // namespace

Context WithTestRunWatch(const Context& ctx, TestRunWatch watch) {
  return WithValue(ctx, kTestRunWatchKey, std::move(watch));
}

const TestRunWatch* testRunWatch(const Context& ctx) { return ctx.Value(kTestRunWatchKey); }

Json ToJson(const Verification& verification) {
  Json out = Json::object();
  out["output"] = verification.Output;
  out["exitCode"] = verification.ExitCode;
  // The nested baseline object appears only in comparison results.
  if (verification.Baseline) out["baseline"] = ToJson(*verification.Baseline);
  return out;
}

bool SupportsVerification(std::string_view profile) { return lookupProfile(profile).has_value(); }

VerificationRun Verify(const Context& ctx, const platform::Root& root, std::string_view profile,
                       const EditPlan& plan) {
  return verify(ctx, root, profile, nullptr, false, plan);
}

VerificationRun CompareVerification(const Context& ctx, const platform::Root& root,
                                    std::string_view profile, const EditPlan& plan) {
  // Refused when the plan's workspace changes cannot be derived or are empty.
  auto changes = detail::workspaceChanges(plan);
  if (!changes.ok() || changes->empty()) {
    return failed(Error("a proposal with file changes is required for a test comparison"));
  }
  return verify(ctx, root, profile, nullptr, true, plan);
}

Result<wire::TestEvidence> VerifyQuestion(const Context& ctx, const platform::Root& root,
                                          std::string_view profile,
                                          const std::vector<Snapshot>& snapshots) {
  // With an empty plan the workspace holds only tracked files, which the snapshots are then
  // checked against.
  VerificationRun run = verify(ctx, root, profile, &snapshots, false, EditPlan{});
  if (!run.ok()) return *run.error;
  wire::TestEvidence evidence;
  evidence.profile = std::string(profile);
  evidence.exitCode = run.verification.ExitCode;
  evidence.output = TestFeedback(run.verification.Output);
  return evidence;
}

}  // namespace tavix::project
