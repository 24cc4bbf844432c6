// The Desktop object: all back-end state of the workbench and the methods the page calls.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cmd/desktop/review.h"
#include "internal/base/context.h"
#include "internal/base/json.h"
#include "internal/base/result.h"
#include "internal/platform/root.h"
#include "internal/project/git/git_review.h"
#include "internal/project/reading/browse.h"
#include "internal/project/reading/context_match.h"
#include "internal/project/reading/search.h"
#include "internal/studio/connection.h"
#include "internal/studio/workbench.h"
#include "internal/wire/project_records.h"
#include "internal/wire/source.h"

namespace tavix::desktop {

// Result of State.
struct DesktopState {
  std::string folder;  // the open folder's absolute path, or empty
  std::string note;    // the start-up note: why the -project folder could not be opened
};
Json ToJson(const DesktopState& state);

// Result of Connect and RestoreConnection. A record with only "models" (as null) means that no
// connection is remembered.
struct ConnectionInfo {
  std::string server;                                // the origin in use
  std::optional<std::vector<wire::Model>> models;    // null when not connected
  std::optional<wire::Project> project;              // the project paired with the token
  std::string notes;                                 // pinned notes kept across the change
};
Json ToJson(const ConnectionInfo& info);

// Emits one event to the page: request id and text.
using EventEmitter = std::function<void(const std::string& id, const std::string& text)>;

// How the shells hand events over: the event name and its two string arguments.
using EventSink = std::function<void(const std::string& name, const std::string& id,
                                     const std::string& text)>;

class Desktop {
 public:
  explicit Desktop(std::string initial_directory);
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  // Called once by the shell before the page loads, and once after the page is gone.
  void start(const Context& ctx, EventSink events);
  void shutdown();

  // Window and folder
  DesktopState State();
  Result<std::string> ChooseFolder();
  void Stop();

  // Connection
  Result<ConnectionInfo> Connect(std::string server, std::string token, bool remember);
  Result<ConnectionInfo> RestoreConnection();
  Status Disconnect();
  Status OpenWeb(std::string server);

  // Project reading
  Result<project::Directory> Browse(std::string path);
  Result<wire::Source> ReadFile(std::string selection);
  Result<wire::Source> ReadAroundMatch(std::string path, int line);
  Result<std::vector<std::string>> ChangedFiles();
  Result<project::SearchResult> SearchProject(std::string query);
  Result<project::ContextResult> SuggestContext(std::string task);
  Result<project::ContextResult> ChangedLines();
  Result<project::GitReview> PrepareGitReview(std::vector<std::string> paths);
  Result<std::vector<wire::Source>> PreviewRepositoryGuidance(std::vector<std::string> selected,
                                                              std::vector<std::string> newPaths);

  // Staged edit review
  Status FinishReview(std::string id, bool approve);
  Result<Review> PrepareUndo();
  Result<Review> StageFileOperations(std::string id, std::vector<std::string> moves,
                                     std::vector<std::string> removals);
  Result<Review> StageMoves(std::string id, std::vector<std::string> moves);
  Result<std::string> RecoverEdit();

 private:
  friend struct DesktopTestAccess;  // tests occupy the work slots through it

  // Opens path (made absolute) as the project folder, replacing the previous one.
  Status open(const std::string& path);
  // True while an operation runs, an edit is staged or a tested question waits. Needs mu_.
  bool hasPendingWork() const;
  // Drops the work that belongs to the previous folder (staged edit, tested question, local
  // conversation). Needs mu_.
  void resetFolderWork();
  // Ends the running operation: releases its context and clears cancel_.
  void endWork(const CancelFunc& cancel);
  // Validates, asks the server for its model routes and paired project, then commits the
  // connection. remember: true stores it, false forgets a stored one, absent leaves the file.
  Result<ConnectionInfo> connect(const std::string& server, const std::string& token,
                                 std::optional<bool> remember);

  Context ctx_ = Context::Background();
  std::mutex mu_;
  std::mutex connectionMu_;
  std::unique_ptr<platform::Root> root_;
  std::string directory_;
  std::string initialDirectory_;
  std::string initialError_;
  studio::Connection connection_;
  std::optional<wire::Project> project_;
  studio::Workbench workbench_;
  std::optional<StagedEdit> staged_;
  std::optional<CancelFunc> cancel_;
  EventEmitter emitDelta_;
  EventEmitter emitQueue_;
};

}  // namespace tavix::desktop
