// Exploring the project with a model's search plan, as the one running operation.
#include "cmd/desktop/desktop.h"
#include "internal/studio/exploration/explore_workspace.h"

namespace tavix::desktop {

Result<project::ContextResult> Desktop::ExploreContext(std::string model, std::string task,
                                                       std::vector<std::string> refs) {
  std::shared_ptr<platform::Root> root;
  studio::Connection connection;
  Context ctx = Context::Background();
  CancelFunc cancel;
  {
    std::lock_guard lock(mu_);
    if (!root_ || connection_.token.empty() || hasPendingWork()) {
      return Error("open a project, connect Studio, and finish any pending work before exploring");
    }
    std::tie(ctx, cancel) = WithCancel(ctx_);
    cancel_ = cancel;
    root = root_;
    connection = connection_;
  }
  auto result = studio::ExploreWorkspace(ctx, connection, *root, model, task, refs);
  endWork(cancel);
  return result;
}

}  // namespace tavix::desktop
