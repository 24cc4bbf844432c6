// Every method the page may call. A method is bound once the feature behind it is built.
#include "cmd/desktop/bridge.h"

namespace tavix::desktop {

// Each Bind stores an invoker in the table's map under the given name, so these strings are the
// names the page calls, and binding a name again would replace the earlier entry. A call's
// argument list must have exactly as many items as the member function has parameters; otherwise
// it fails before the method runs.
void BindMethods(BridgeTable& table) {
  // Window and folder
  table.Bind("State", &Desktop::State);
  // Resolves to an empty string when the dialog returns no folder, and nothing is opened then.
  table.Bind("ChooseFolder", &Desktop::ChooseFolder);
  table.Bind("OpenFolder", &Desktop::OpenFolder);
  // Stop returns void, so the page receives JSON null whether or not an operation was running.
  table.Bind("Stop", &Desktop::Stop);
  table.Bind("OpenWeb", &Desktop::OpenWeb);
  table.Bind("OpenLink", &Desktop::OpenLink);

  // Connection
  table.Bind("Connect", &Desktop::Connect);
  table.Bind("RestoreConnection", &Desktop::RestoreConnection);
  table.Bind("Disconnect", &Desktop::Disconnect);

  // Project reading
  table.Bind("Browse", &Desktop::Browse);
  table.Bind("ReadFile", &Desktop::ReadFile);
  // Takes a path and a line, so the page sends a two-item list such as ["src/a.go", 12].
  table.Bind("ReadAroundMatch", &Desktop::ReadAroundMatch);
  table.Bind("ChangedFiles", &Desktop::ChangedFiles);
  table.Bind("ChangedLargeFiles", &Desktop::ChangedLargeFiles);
  table.Bind("SearchProject", &Desktop::SearchProject);
  table.Bind("SuggestContext", &Desktop::SuggestContext);
  table.Bind("ChangedLines", &Desktop::ChangedLines);
  table.Bind("PrepareGitReview", &Desktop::PrepareGitReview);
  table.Bind("PreviewRepositoryGuidance", &Desktop::PreviewRepositoryGuidance);

  // Staged edit review
  table.Bind("FinishReview", &Desktop::FinishReview);
  table.Bind("ApplyReviewAnyway", &Desktop::ApplyReviewAnyway);
  table.Bind("PrepareUndo", &Desktop::PrepareUndo);
  // Takes three arguments (id, moves, removals), while StageMoves below takes two, so each name
  // has its own argument count.
  table.Bind("StageFileOperations", &Desktop::StageFileOperations);
  table.Bind("StageMoves", &Desktop::StageMoves);
  table.Bind("RecoverEdit", &Desktop::RecoverEdit);

  // Generation
  table.Bind("Generate", &Desktop::Generate);

  // Workbench notes
  table.Bind("SetWorkbenchNotes", &Desktop::SetWorkbenchNotes);

  // Workbench sessions
  table.Bind("ResetWorkbench", &Desktop::ResetWorkbench);
  table.Bind("WorkbenchSessions", &Desktop::WorkbenchSessions);
  table.Bind("SaveWorkbench", &Desktop::SaveWorkbench);
  table.Bind("ResumeWorkbench", &Desktop::ResumeWorkbench);
  table.Bind("DraftWorkbenchNotes", &Desktop::DraftWorkbenchNotes);
  table.Bind("CompactWorkbench", &Desktop::CompactWorkbench);
  table.Bind("DeleteWorkbench", &Desktop::DeleteWorkbench);
  table.Bind("WorkbenchCopyPreview", &Desktop::WorkbenchCopyPreview);
  table.Bind("CopyWorkbench", &Desktop::CopyWorkbench);

  // Synced project chats
  table.Bind("SyncChats", &Desktop::SyncChats);
  table.Bind("SyncFiles", &Desktop::SyncFiles);
  table.Bind("SyncInstructions", &Desktop::SyncInstructions);
  table.Bind("SearchSyncChats", &Desktop::SearchSyncChats);
  table.Bind("SyncChat", &Desktop::SyncChat);
  table.Bind("SyncTranscript", &Desktop::SyncTranscript);
  table.Bind("BranchSyncChat", &Desktop::BranchSyncChat);
  table.Bind("RetrySyncChat", &Desktop::RetrySyncChat);

  // Model-driven exploration
  table.Bind("ExploreContext", &Desktop::ExploreContext);

  // Verification and revision of the staged edit
  table.Bind("VerifyReview", &Desktop::VerifyReview);
  table.Bind("CompareReview", &Desktop::CompareReview);
  // The third argument is a whole record, read from JSON into project::RevisionOptions before the
  // method runs.
  table.Bind("ReviseReview", &Desktop::ReviseReview);

  // Tested questions and Git diff review
  table.Bind("DecideTestQuestion", &Desktop::DecideTestQuestion);
  // Methods returning Status resolve to null on success; an error rejects with its message.
  table.Bind("ReviewGitDiff", &Desktop::ReviewGitDiff);
}

}  // namespace tavix::desktop
