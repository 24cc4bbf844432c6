// Test access to the Desktop's private state, for tests that need a slot occupied or a field read
// before the feature that fills it exists.
#pragma once

#include <mutex>

#include "cmd/desktop/desktop.h"

namespace tavix::desktop {

struct DesktopTestAccess {
  // Admits a stand-in running operation, as a generation would; returns its cancel function.
  static CancelFunc AdmitOperation(Desktop& desktop) { return AdmitOperationContext(desktop).second; }
  // The same, also handing back the operation's context.
  static std::pair<Context, CancelFunc> AdmitOperationContext(Desktop& desktop) {
    std::lock_guard lock(desktop.mu_);
    auto admitted = WithCancel(desktop.ctx_);
    desktop.cancel_ = admitted.second;
    return admitted;
  }
  static void EndOperation(Desktop& desktop, const CancelFunc& cancel) { desktop.endWork(cancel); }
  // No operation runs and nothing waits for the user.
  static bool Idle(Desktop& desktop) {
    std::lock_guard lock(desktop.mu_);
    return !desktop.hasPendingWork();
  }

  static studio::Connection Connection(Desktop& desktop) {
    std::lock_guard lock(desktop.mu_);
    return desktop.connection_;
  }
  static void SetConnection(Desktop& desktop, studio::Connection connection) {
    std::lock_guard lock(desktop.mu_);
    desktop.connection_ = std::move(connection);
  }
  static std::optional<wire::Project> Project(Desktop& desktop) {
    std::lock_guard lock(desktop.mu_);
    return desktop.project_;
  }
  static studio::Workbench Workbench(Desktop& desktop) {
    std::lock_guard lock(desktop.mu_);
    return desktop.workbench_;
  }
  static void SetWorkbench(Desktop& desktop, studio::Workbench workbench) {
    std::lock_guard lock(desktop.mu_);
    desktop.workbench_ = std::move(workbench);
  }

  static void Stage(Desktop& desktop, StagedEdit staged) {
    std::lock_guard lock(desktop.mu_);
    desktop.staged_ = std::move(staged);
  }
  static std::optional<StagedEdit> Staged(Desktop& desktop) {
    std::lock_guard lock(desktop.mu_);
    return desktop.staged_;
  }
};

}  // namespace tavix::desktop
