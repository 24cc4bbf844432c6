// Verification: a profile's tests run in a disposable, locked-down container against a snapshot
// of the project's tracked files, with or without the staged proposal.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/json.h"
#include "internal/base/result.h"
#include "internal/platform/root.h"
#include "internal/project/edits/plan.h"
#include "internal/project/snapshot.h"
#include "internal/wire/request.h"

namespace tavix::project {

// The output and exit code of one test run; a comparison also carries the run without the
// proposal. A failing test is a result with a non-zero exit code, never an error.
struct Verification {
  std::string Output;
  int ExitCode = 0;
  std::shared_ptr<const Verification> Baseline;  // only for a comparison
};

// {"output", "exitCode", "baseline"}; "baseline" is omitted when absent.
Json ToJson(const Verification& verification);

// What a run returns: its result and, when it failed to run to the end, the error. A run that
// failed late (the proposal's run of a comparison, a container that could not be removed) keeps
// the output it produced beside the error.
struct VerificationRun {
  Verification verification;
  std::optional<Error> error;

  bool ok() const { return !error.has_value(); }
};

// Watching a test run while it goes: `output` receives each piece of a run's kept output in
// order, and `proposalStarted` is called when a comparison turns from the working tree to the
// proposal. A run whose context carries no watch reports nothing before it ends.
struct TestRunWatch {
  std::function<void(std::string_view)> output;
  std::function<void()> proposalStarted;
};
Context WithTestRunWatch(const Context& ctx, TestRunWatch watch);

// Whether a verification profile of that name exists ("python", "go", "node", "npm").
bool SupportsVerification(std::string_view profile);

// Runs the profile's tests on the project with the plan's changes applied.
VerificationRun Verify(const Context& ctx, const platform::Root& root, std::string_view profile,
                       const EditPlan& plan);

// Runs the tests on the working tree without the proposal (the baseline), then with it.
VerificationRun CompareVerification(const Context& ctx, const platform::Root& root,
                                    std::string_view profile, const EditPlan& plan);

// Runs the tests on the tracked files as they are, after checking that every file the question
// quotes is tracked and unchanged; the output becomes clean test evidence.
Result<wire::TestEvidence> VerifyQuestion(const Context& ctx, const platform::Root& root,
                                          std::string_view profile,
                                          const std::vector<Snapshot>& snapshots);

}  // namespace tavix::project
