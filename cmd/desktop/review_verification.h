// What a verification of the staged edit leaves on it, and the records the page gets back from
// verifying and revising it.
#pragma once

#include <string>

#include "cmd/desktop/review.h"
#include "internal/base/json.h"
#include "internal/project/verify/verify.h"

namespace tavix::desktop {

// {"output", "exitCode", "baseline"?, "feedback"?, "requiredProfile"?, "failsWithoutEdit"?}.
struct ReviewVerification {
  project::Verification verification;
  std::string feedback;         // the cleaned excerpt offered for a revision
  std::string requiredProfile;  // must pass before the edit can be applied
  bool failsWithoutEdit = false;  // as Review::failsWithoutEdit
};
Json ToJson(const ReviewVerification& result);

// {"review", "verification", "testError"?}.
struct RevisionResult {
  Review review;
  ReviewVerification verification;
  std::string testError;  // why the retest did not run to the end
};
Json ToJson(const RevisionResult& result);

// Records a run's outcome on the staged edit: a failing run makes its profile required and, for
// an edit that came from a model request, keeps the cleaned output as the failure a revision
// starts from; a passing run of the required profile lifts the requirement; a run that did not
// finish changes neither but forgets the failure. A finished comparison whose working tree
// failed with the proposal's own non-zero exit code marks the edit as failing without it.
ReviewVerification recordVerification(StagedEdit& staged, const std::string& profile,
                                      const project::VerificationRun& run);

}  // namespace tavix::desktop
