// The workbench session commands: clearing the local conversation, saving, resuming, compacting
// and deleting saved sessions, and copying the conversation into a project chat.
#include <chrono>

#include "cmd/desktop/desktop.h"
#include "cmd/desktop/stop_texts.h"
#include "internal/wire/text_rules.h"

namespace tavix::desktop {
namespace {

constexpr char kFinishFirst[] = "finish the current generation or review first";
constexpr std::chrono::seconds kCopyTimeLimit{20};

}  // namespace

Status Desktop::ResetWorkbench() {
  std::lock_guard lock(mu_);
  if (hasPendingWork()) return Error(kFinishFirst);
  workbench_.Reset();
  return OkStatus();
}

Result<studio::SessionStore> Desktop::workbenchStore() {
  if (!root_) return Error("open a project before managing saved sessions");
  if (hasPendingWork()) return Error(kFinishFirst);
  // Without a connection the sessions are those of the default server.
  std::string server = connection_.token.empty() ? TAVIX_DEFAULT_SERVER : connection_.server;
  return studio::OpenSessionStore(*root_, server);
}

// The store commands hold mu_ for their whole call, so a save never races with the recording of
// an exchange.
Result<std::vector<studio::SessionInfo>> Desktop::WorkbenchSessions() {
  std::lock_guard lock(mu_);
  studio::SessionStore store = TAVIX_TRY(workbenchStore());
  return store.List();
}

Result<studio::SessionInfo> Desktop::SaveWorkbench(std::string name,
                                                   std::vector<std::string> paths) {
  std::lock_guard lock(mu_);
  studio::SessionStore store = TAVIX_TRY(workbenchStore());
  return store.Save(name, workbench_.History(), paths, workbench_.Notes());
}

Result<studio::SavedSession> Desktop::ResumeWorkbench(std::string name) {
  std::lock_guard lock(mu_);
  studio::SessionStore store = TAVIX_TRY(workbenchStore());
  studio::SavedSession session = TAVIX_TRY(store.Load(name));
  std::string notes = TAVIX_TRY(wire::NormalizeWorkbenchNotes(session.notes));
  TAVIX_RETURN_IF_ERROR(workbench_.SetNotes(notes));
  workbench_.Resume(session.history);
  return session;
}

// The draft is the running operation: Stop ends it. It works on a copy of the conversation and
// changes nothing; the user saves the reviewed draft with SetWorkbenchNotes or CompactWorkbench.
Result<std::string> Desktop::DraftWorkbenchNotes(std::string model) {
  Admitted admitted = TAVIX_TRY(begin(Generation{}));
  std::vector<wire::Message> history;
  std::string notes;
  {
    std::lock_guard lock(mu_);
    history = workbench_.History();
    notes = workbench_.Notes();
  }
  Result<std::string> draft =
      admitted.connection.DraftWorkbenchNotes(admitted.ctx, model, notes, history);
  if (admitted.ctx.Done()) return Error(kGenerationStopped);
  return draft;
}

Result<studio::CompactedWorkbench> Desktop::CompactWorkbench(std::string draft,
                                                             std::vector<std::string> paths) {
  std::lock_guard lock(mu_);
  studio::SessionStore store = TAVIX_TRY(workbenchStore());
  return store.Compact(workbench_, paths, draft);
}

Status Desktop::DeleteWorkbench(std::string name) {
  std::lock_guard lock(mu_);
  studio::SessionStore store = TAVIX_TRY(workbenchStore());
  return store.Delete(name);
}

Result<std::vector<wire::Message>> Desktop::copyableHistory(const std::string& projectId) {
  if (!project_ || project_->id != projectId) {
    return Error("connect the intended project before copying a session");
  }
  if (hasPendingWork()) return Error(kFinishFirst);
  std::vector<wire::Message> history = workbench_.History();
  if (history.empty()) return Error("complete an exchange before copying this session");
  return history;
}

Result<std::vector<wire::Message>> Desktop::WorkbenchCopyPreview(std::string projectId) {
  std::lock_guard lock(mu_);
  return copyableHistory(projectId);
}

Result<wire::Chat> Desktop::CopyWorkbench(std::string projectId, std::string title) {
  std::vector<wire::Message> history;
  studio::Connection connection;
  {
    std::lock_guard lock(mu_);
    history = TAVIX_TRY(copyableHistory(projectId));
    connection = connection_;
  }
  // Not the running operation: the copy has its own deadline and cannot be stopped.
  auto [limited, cancel] = WithTimeout(ctx_, kCopyTimeLimit);
  Result<wire::Chat> chat = connection.CopyWorkbench(limited, title, history);
  cancel();
  if (chat.ok() && chat->projectId != projectId) {
    return Error("Studio returned a conversation for a different project");
  }
  return chat;
}

}  // namespace tavix::desktop
