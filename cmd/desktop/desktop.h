// The Desktop object: all back-end state of the workbench and the methods the page calls.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cmd/desktop/generation.h"
#include "cmd/desktop/review.h"
#include "cmd/desktop/review_verification.h"
#include "internal/base/context.h"
#include "internal/base/json.h"
#include "internal/base/result.h"
#include "internal/platform/root.h"
#include "internal/project/git/git_review.h"
#include "internal/project/reading/browse.h"
#include "internal/project/reading/context_match.h"
#include "internal/project/reading/search.h"
#include "internal/project/revision/revision.h"
#include "internal/project/snapshot.h"
#include "internal/studio/connection.h"
#include "internal/studio/sessions/session_store.h"
#include "internal/studio/workbench.h"
#include "internal/wire/clipped_reply.h"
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
  Result<std::string> OpenFolder(std::string path);
  void Stop();
  // Opens a link of a reply in the user's browser: only http and https addresses.
  Status OpenLink(std::string url);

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
  Result<std::vector<std::string>> ChangedLargeFiles();
  Result<project::SearchResult> SearchProject(std::string query);
  Result<project::ContextResult> SuggestContext(std::string task);
  Result<project::ContextResult> ChangedLines();
  Result<project::GitReview> PrepareGitReview(std::vector<std::string> paths);
  Result<std::vector<wire::Source>> PreviewRepositoryGuidance(std::vector<std::string> selected,
                                                              std::vector<std::string> newPaths);

  // Staged edit review
  Status FinishReview(std::string id, bool approve);
  // Applies an edit whose required suite also fails, the same way, on the unchanged project.
  Status ApplyReviewAnyway(std::string id);
  Result<Review> PrepareUndo();
  Result<Review> StageFileOperations(std::string id, std::vector<std::string> moves,
                                     std::vector<std::string> removals);
  Result<Review> StageMoves(std::string id, std::vector<std::string> moves);
  Result<std::string> RecoverEdit();

  // Generation: a composer prompt answered, continued in a synced chat, or proposed as an edit.
  Result<Response> Generate(Generation generation);

  // Workbench notes typed by the user.
  Result<std::string> SetWorkbenchNotes(std::string notes);

  // Workbench sessions (desktop_sessions.cc)
  Status ResetWorkbench();
  Result<std::vector<studio::SessionInfo>> WorkbenchSessions();
  Result<studio::SessionInfo> SaveWorkbench(std::string name, std::vector<std::string> paths);
  Result<studio::SavedSession> ResumeWorkbench(std::string name);
  Result<std::string> DraftWorkbenchNotes(std::string model);
  Result<studio::CompactedWorkbench> CompactWorkbench(std::string draft,
                                                      std::vector<std::string> paths);
  Status DeleteWorkbench(std::string name);
  Result<std::vector<wire::Message>> WorkbenchCopyPreview(std::string projectId);
  Result<wire::Chat> CopyWorkbench(std::string projectId, std::string title);

  // Synced project chats (desktop_sync.cc)
  Result<std::vector<wire::Chat>> SyncChats();
  Result<std::vector<wire::ProjectFile>> SyncFiles();
  Result<wire::ProjectInstructions> SyncInstructions();
  Result<wire::ConversationSearchPage> SearchSyncChats(std::string query, std::string cursor);
  Result<wire::ChatDetail> SyncChat(std::string chatId);
  Result<wire::TranscriptPage> SyncTranscript(std::string chatId, std::string direction,
                                              std::string cursor);
  Result<wire::Chat> BranchSyncChat(std::string chatId, wire::BranchRequest request);
  Result<Response> RetrySyncChat(std::string chatId, std::string id, wire::RetryRequest request);

  // Model-driven exploration: the running operation while it waits for the model or searches.
  Result<project::ContextResult> ExploreContext(std::string model, std::string task,
                                                std::vector<std::string> refs);

  // Verification and revision of the staged edit
  Result<ReviewVerification> VerifyReview(std::string id, std::string profile);
  Result<ReviewVerification> CompareReview(std::string id, std::string profile);
  Result<RevisionResult> ReviseReview(std::string id, std::string excerpt,
                                      project::RevisionOptions options);

  // Tested questions and Git diff review (desktop_tested_question.cc)
  Result<Response> DecideTestQuestion(std::string id, bool send);
  Result<std::string> ReviewGitDiff(std::string id, std::string model, std::string focus,
                                    std::string patch);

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
  // Runs the profile's tests on the staged edit, alone or beside the working tree, as the
  // running operation, and records the outcome on the staged edit.
  Result<ReviewVerification> checkReview(const std::string& id, const std::string& profile,
                                         bool compare);
  // Applies (approve) or discards the staged edit; `anyway` applies one whose required suite
  // fails the same way without the edit.
  Status finishReview(const std::string& id, bool approve, bool anyway);
  // Validates, asks the server for its model routes and paired project, then commits the
  // connection. remember: true stores it, false forgets a stored one, absent leaves the file.
  Result<ConnectionInfo> connect(const std::string& server, const std::string& token,
                                 std::optional<bool> remember);
  // The saved sessions of the open folder for the current server. Needs mu_.
  Result<studio::SessionStore> workbenchStore();
  // A copy of the history for copying into the paired project's chat projectId. Needs mu_.
  Result<std::vector<wire::Message>> copyableHistory(const std::string& projectId);
  // The server and token of a paired project.
  Result<studio::Connection> syncConnection();

  // The running operation admitted by admit: what it needs, copied under mu_, and its slot.
  // Destroying it ends the operation (endWork), so the slot is released on every way out; it
  // must therefore be destroyed without mu_ held.
  class Admitted {
   public:
    Admitted(Desktop& desktop, CancelFunc cancel) : desktop_(&desktop), cancel_(std::move(cancel)) {}
    Admitted(Admitted&& other) noexcept;
    Admitted& operator=(Admitted&&) = delete;
    ~Admitted();

    studio::Connection connection;             // server and token
    std::shared_ptr<platform::Root> root;      // the open folder, if any, kept open until the end
    std::vector<project::Snapshot> snapshots;  // the generation's files as read
    Context ctx = Context::Background();  // the operation's context; Stop cancels it

   private:
    Desktop* desktop_;
    CancelFunc cancel_;
  };

  // Makes the caller the running operation, whose context a Stop cancels, with the connection
  // and folder as they are now. Needs mu_; the caller has checked that nothing else runs.
  Admitted admit();
  // Admits a generation-like request as the running operation: a token, a paired project when
  // synced, no pending work, a folder when files are involved; reads the generation's files.
  Result<Admitted> begin(const Generation& generation);
  // ctx carrying a progress callback that emits "generation:queue" for the request id.
  Context queueContext(const Context& ctx, const std::string& id) const;
  // A test run's output goes to the page as the review's streamed text while it arrives.
  Context watchTests(const Context& ctx, const std::string& id) const;
  // Streams the answer to request as "generation:delta" events for id and records prompt and
  // answer in the workbench; "generation stopped" when the operation was stopped meanwhile. Only
  // what the workbench keeps of the answer is held; `also`, when given, receives it too.
  Status answerQuestion(const Context& ctx, const studio::Connection& connection,
                        const std::string& id, const std::string& prompt,
                        const wire::Request& request, wire::ClippedReply* also = nullptr);
  // The last steps of an Edit request: the proposal, merged with the typed file operations, is
  // staged for review or reported as making no change.
  Result<Response> proposeEdit(const Context& ctx, const studio::Connection& connection,
                               const Generation& generation,
                               const std::vector<project::Snapshot>& snapshots,
                               const wire::Request& request, const project::EditPlan& operations);

  // An Ask or Plan prompt whose test suite ran, held until the user sends or drops it.
  struct TestedQuestion {
    std::string id;
    std::string prompt;
    wire::Request request;  // complete, test evidence included
  };
  // Runs the test suite of a local Ask or Plan request and holds the question with its evidence.
  Result<Response> holdTestedQuestion(const Context& ctx, const Generation& generation,
                                      const std::vector<project::Snapshot>& snapshots,
                                      wire::Request request);

  Context ctx_ = Context::Background();
  std::mutex mu_;
  std::mutex connectionMu_;
  // Shared with a running operation that reads the folder without mu_, so the handle it uses
  // stays open until that operation ends, even when shutdown drops it meanwhile.
  std::shared_ptr<platform::Root> root_;
  std::string directory_;
  std::string initialDirectory_;
  std::string initialError_;
  studio::Connection connection_;
  std::optional<wire::Project> project_;
  studio::Workbench workbench_;
  std::optional<StagedEdit> staged_;
  std::optional<TestedQuestion> testQuestion_;
  std::optional<CancelFunc> cancel_;
  EventEmitter emitDelta_;
  EventEmitter emitQueue_;
};

}  // namespace tavix::desktop
