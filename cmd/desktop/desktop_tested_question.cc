// Tested questions and Git diff review. A tested question runs its test suite as the running
// operation, then waits in testQuestion_ until the user sends it with the evidence or drops it;
// while it waits no other generation starts. A Git diff review asks the model about a prepared
// patch and returns the finding as a short excerpt.
#include "cmd/desktop/desktop.h"
#include "internal/base/text.h"
#include "internal/project/verify/verify.h"
#include "internal/wire/clipped_reply.h"

namespace tavix::desktop {

namespace {

constexpr char kNoLongerAvailable[] = "this test result is no longer available";
constexpr char kReviewPrompt[] = "Review the Git diff below. ";
// A finding is the reply as review text, clipped to this many bytes.
constexpr size_t kFindingBytes = 2048;

}  // namespace

Result<Response> Desktop::holdTestedQuestion(const Context& ctx, const Generation& generation,
                                             const std::vector<project::Snapshot>& snapshots,
                                             wire::Request request) {
  // The running operation keeps the folder from being replaced; the shared handle stays open
  // even when shutdown drops it meanwhile.
  std::shared_ptr<platform::Root> root;
  {
    std::lock_guard lock(mu_);
    root = root_;
  }
  if (!root) return ContextCanceled();
  wire::TestEvidence evidence =
      TAVIX_TRY(project::VerifyQuestion(ctx, *root, generation.testProfile, snapshots));
  std::lock_guard lock(mu_);
  if (ctx.Done()) return *ctx.Err();
  request.testEvidence = evidence;
  testQuestion_ = TestedQuestion{generation.id, generation.prompt, std::move(request)};
  Response response;
  response.testEvidence = std::move(evidence);
  return response;
}

Result<Response> Desktop::DecideTestQuestion(std::string id, bool send) {
  std::optional<Admitted> admitted;  // ends the operation on every way out
  TestedQuestion question;
  {
    std::lock_guard lock(mu_);
    if (cancel_ || !testQuestion_ || testQuestion_->id != id) return Error(kNoLongerAvailable);
    question = std::move(*testQuestion_);
    testQuestion_.reset();
    if (!send) return Response{};
    admitted.emplace(admit());
  }
  const Context ctx = queueContext(admitted->ctx, id);
  TAVIX_RETURN_IF_ERROR(
      answerQuestion(ctx, admitted->connection, id, question.prompt, question.request));
  return Response{};
}

Result<std::string> Desktop::ReviewGitDiff(std::string id, std::string model, std::string focus,
                                           std::string patch) {
  wire::Request request = TAVIX_TRY(studio::GitReviewRequest(model, focus, patch));
  Admitted admitted = TAVIX_TRY(begin(Generation{}));
  const std::string prompt(TrimSpace(kReviewPrompt + std::string(TrimSpace(focus))));
  wire::ClippedReply finding(kFindingBytes, wire::ClippedReply::Text::kReviewText);
  TAVIX_RETURN_IF_ERROR(
      answerQuestion(admitted.ctx, admitted.connection, id, prompt, request, &finding));
  return finding.Clip(kFindingBytes);
}

}  // namespace tavix::desktop
