// The request that asks the model to review a Git diff, checked before it is sent.
#include "internal/base/text.h"
#include "internal/studio/connection.h"
#include "internal/wire/text_rules.h"

namespace tavix::studio {

Result<wire::Request> GitReviewRequest(const std::string& model, std::string_view focus,
                                       const std::string& diff) {
  std::string_view trimmed = TrimSpace(focus);
  TAVIX_RETURN_IF_ERROR(wire::ValidateGitReview(diff, trimmed));
  wire::Request request;
  request.prompt = std::string(trimmed);
  request.model = model;
  request.mode = "git-review";
  request.context = diff;
  return request;
}

}  // namespace tavix::studio
