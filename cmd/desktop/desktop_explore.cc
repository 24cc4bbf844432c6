// Exploring the project with a model's search plan, as the one running operation.
#include "cmd/desktop/desktop.h"
#include "internal/studio/exploration/explore_workspace.h"

namespace tavix::desktop {

Result<project::ContextResult> Desktop::ExploreContext(std::string model, std::string task,
                                                       std::vector<std::string> refs) {
  std::optional<Admitted> admitted;  // ends the operation on every way out
  {
    std::lock_guard lock(mu_);
    if (!root_ || connection_.token.empty() || hasPendingWork()) {
      return Error("open a project, connect Studio, and finish any pending work before exploring");
    }
    admitted.emplace(admit());
  }
  return studio::ExploreWorkspace(admitted->ctx, admitted->connection, *admitted->root, model, task,
                                  refs);
}

}  // namespace tavix::desktop
