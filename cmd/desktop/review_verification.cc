// Recording verifications on the staged edit, and their JSON form.
#include "cmd/desktop/review_verification.h"

#include "internal/project/edits/references.h"

namespace tavix::desktop {

Json ToJson(const ReviewVerification& result) {
  Json out = project::ToJson(result.verification);
  if (!result.feedback.empty()) out["feedback"] = result.feedback;
  if (!result.requiredProfile.empty()) out["requiredProfile"] = result.requiredProfile;
  if (result.failsWithoutEdit) out["failsWithoutEdit"] = true;
  return out;
}

Json ToJson(const RevisionResult& result) {
  Json out = Json::object();
  out["review"] = ToJson(result.review);
  out["verification"] = ToJson(result.verification);
  if (!result.testError.empty()) out["testError"] = result.testError;
  return out;
}

ReviewVerification recordVerification(StagedEdit& staged, const std::string& profile,
                                      const project::VerificationRun& run) {
  // Any earlier failure is forgotten first, so a failure remains only when this run finished,
  // failed and produced feedback.
  staged.failure.reset();
  ReviewVerification result;
  result.verification = run.verification;
  std::string& required = staged.review.requiredProfile;
  if (run.ok()) {
    const project::Verification& done = run.verification;
    // For example, exit 2 against a baseline that also exited 2 sets the flag; a baseline exit of
    // 1, no baseline, or a passing run clears it.
    staged.review.failsWithoutEdit =
        done.ExitCode != 0 && done.Baseline != nullptr && done.Baseline->ExitCode == done.ExitCode;
  }
  if (!run.ok()) {
    // A run that did not finish proves nothing either way.
  } else if (run.verification.ExitCode != 0) {
    required = profile;
    // Typed file operations have no model request to revise.
    if (!staged.request.prompt.empty()) {
      result.feedback = project::TestFeedback(run.verification.Output);
      if (!result.feedback.empty()) {
        staged.failure = ReviewFailure{profile, run.verification.ExitCode,
                                       run.verification.Baseline != nullptr};
      }
    }
  } else if (required == profile) {
    required.clear();
  }
  result.requiredProfile = required;
  // Reported only while some profile is required, so it reads false once the required profile has
  // passed.
  result.failsWithoutEdit = staged.review.failsWithoutEdit && !required.empty();
  return result;
}

}  // namespace tavix::desktop
