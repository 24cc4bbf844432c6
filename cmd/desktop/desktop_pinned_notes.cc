// The workbench notes the user types and pins by hand.
#include "cmd/desktop/desktop.h"

namespace tavix::desktop {

Result<std::string> Desktop::SetWorkbenchNotes(std::string notes) {
  std::lock_guard lock(mu_);
  if (!root_ || hasPendingWork())
    return Error("open a project and finish current work before editing notes");
  TAVIX_RETURN_IF_ERROR(workbench_.SetNotes(notes));
  return workbench_.Notes();
}

}  // namespace tavix::desktop
