// Verifying the staged edit in a container, alone or beside the working tree, and revising it
// from a failed test. Both run as the running operation without holding mu_, so Stop reaches
// them; the staged edit cannot change meanwhile, because everything that would replace or drop
// it requires that no operation runs.
#include <memory>

#include "cmd/desktop/desktop.h"
#include "cmd/desktop/stop_texts.h"
#include "internal/base/crypto.h"
#include "internal/project/verify/verify.h"
#include "internal/studio/proposals/proposals.h"
#include "internal/studio/queue_progress.h"

namespace tavix::desktop {

namespace {

constexpr char kNoLongerAvailable[] = "this review is no longer available";
constexpr char kReviseFirst[] = "verify the pending edit and review the test output before revising";

project::VerificationRun runTests(const Context& ctx, const platform::Root& root,
                                  const std::string& profile, const project::EditPlan& plan,
                                  bool compare) {
  return compare ? project::CompareVerification(ctx, root, profile, plan)
                 : project::Verify(ctx, root, profile, plan);
}

// A revised edit's id: 26 characters of the base32 alphabet from a cryptographic source.
Result<std::string> revisedReviewId() {
  std::string bytes = TAVIX_TRY(RandomBytes(17));
  return Base32Encode(bytes).substr(0, 26);
}

// The length of text without an unfinished character at its end: a piece of output may stop in
// the middle of one, whose rest comes with the next piece.
size_t wholeCharacters(std::string_view text) {
  size_t start = text.size();
  while (start > 0 && text.size() - start < 3 &&
         (static_cast<unsigned char>(text[start - 1]) & 0xC0) == 0x80) {
    --start;
  }
  if (start == 0) return text.size();
  const unsigned char lead = static_cast<unsigned char>(text[start - 1]);
  const size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  return text.size() - (start - 1) < need ? start - 1 : text.size();
}

}  // namespace

Context Desktop::watchTests(const Context& ctx, const std::string& id) const {
  if (!emitDelta_ || !emitQueue_) return ctx;
  // Runs report on their own thread, one piece after another.
  auto held = std::make_shared<std::string>();
  project::TestRunWatch watch;
  watch.output = [emit = emitDelta_, id, held](std::string_view piece) {
    held->append(piece);
    size_t whole = wholeCharacters(*held);
    if (whole == 0) return;
    emit(id, held->substr(0, whole));
    held->erase(0, whole);
  };
  watch.proposalStarted = [emit = emitQueue_, id, held] {
    held->clear();
    emit(id, "Working tree tested. Testing the proposal…");
  };
  return project::WithTestRunWatch(ctx, std::move(watch));
}

Result<ReviewVerification> Desktop::VerifyReview(std::string id, std::string profile) {
  return checkReview(id, profile, false);
}

Result<ReviewVerification> Desktop::CompareReview(std::string id, std::string profile) {
  return checkReview(id, profile, true);
}

Result<ReviewVerification> Desktop::checkReview(const std::string& id, const std::string& profile,
                                                bool compare) {
  std::optional<Admitted> admitted;  // ends the operation on every way out
  project::EditPlan plan;
  {
    std::lock_guard lock(mu_);
    if (!root_ || cancel_ || !staged_ || staged_->review.undo || staged_->review.id != id)
      return Error(kNoLongerAvailable);
    const std::string& required = staged_->review.requiredProfile;
    if (!required.empty() && required != profile)
      return Error("repeat the failed verification suite before approving this proposal");
    admitted.emplace(admit());
    plan = staged_->plan;
  }

  project::VerificationRun run =
      runTests(watchTests(admitted->ctx, id), *admitted->root, profile, plan, compare);
  ReviewVerification recorded;
  {
    std::lock_guard lock(mu_);
    // The staged edit is still the one verified: nothing replaces it while an operation runs.
    if (staged_ && staged_->review.id == id) recorded = recordVerification(*staged_, profile, run);
  }
  if (!run.ok()) return *run.error;
  return recorded;
}

Result<RevisionResult> Desktop::ReviseReview(std::string id, std::string excerpt,
                                             project::RevisionOptions options) {
  std::optional<Admitted> admitted;  // ends the operation on every way out
  ReviewFailure failure;
  StagedEdit old;
  std::optional<project::EditRevision> revision;
  {
    std::lock_guard lock(mu_);
    if (!root_ || cancel_ || !staged_ || staged_->review.id != id || !staged_->failure)
      return Error(kReviseFirst);
    failure = *staged_->failure;
    revision = TAVIX_TRY(project::PrepareRevision(staged_->refs, failure.profile, failure.exit,
                                                  excerpt, staged_->request, staged_->plan,
                                                  options));
    admitted.emplace(admit());
    old = *staged_;
  }
  const Context& ctx = admitted->ctx;
  const platform::Root& root = *admitted->root;
  // Queue phases go to the review the page still shows.
  const Context exchange = queueContext(ctx, id);
  const auto stopped = [&ctx] { return ctx.Err().has_value() && Is(*ctx.Err(), ContextCanceled()); };

  auto plan = Revise(exchange, admitted->connection, root, *revision);
  if (!plan.ok()) {
    if (stopped()) return Error(kRevisionStopped);
    return plan.error();
  }
  wire::Request request = old.request;
  request.model = revision->Request().model;
  std::string newId = TAVIX_TRY(revisedReviewId());
  StagedEdit revised = newStagedEdit(newId, old.refs, std::move(request), std::move(plan).value());
  revised.review.requiredProfile = failure.profile;

  // The retest streams to the review the page still shows.
  project::VerificationRun run =
      runTests(watchTests(ctx, id), root, failure.profile, revised.plan, failure.compare);

  std::lock_guard lock(mu_);
  // A Stop during the retest keeps the edit the user saw; the revision is discarded.
  if (stopped()) return Error(kRevisionStopped);
  RevisionResult result;
  result.verification = recordVerification(revised, failure.profile, run);
  result.review = revised.review;
  if (!run.ok()) result.testError = run.error->Message();
  staged_ = std::move(revised);
  return result;
}

}  // namespace tavix::desktop
