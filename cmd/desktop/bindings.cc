// Every method the page may call. A method is bound once the feature behind it is built.
#include "cmd/desktop/bridge.h"

namespace tavix::desktop {

void BindMethods(BridgeTable& table) {
  // Window and folder
  table.Bind("State", &Desktop::State);
  table.Bind("ChooseFolder", &Desktop::ChooseFolder);
  table.Bind("Stop", &Desktop::Stop);
  table.Bind("OpenWeb", &Desktop::OpenWeb);

  // Connection
  table.Bind("Connect", &Desktop::Connect);
  table.Bind("RestoreConnection", &Desktop::RestoreConnection);
  table.Bind("Disconnect", &Desktop::Disconnect);

  // Project reading
  table.Bind("Browse", &Desktop::Browse);
  table.Bind("ReadFile", &Desktop::ReadFile);
  table.Bind("ReadAroundMatch", &Desktop::ReadAroundMatch);
  table.Bind("ChangedFiles", &Desktop::ChangedFiles);
  table.Bind("SearchProject", &Desktop::SearchProject);
  table.Bind("SuggestContext", &Desktop::SuggestContext);
  table.Bind("ChangedLines", &Desktop::ChangedLines);
  table.Bind("PrepareGitReview", &Desktop::PrepareGitReview);
  table.Bind("PreviewRepositoryGuidance", &Desktop::PreviewRepositoryGuidance);

  // Staged edit review
  table.Bind("FinishReview", &Desktop::FinishReview);
  table.Bind("PrepareUndo", &Desktop::PrepareUndo);
  table.Bind("StageFileOperations", &Desktop::StageFileOperations);
  table.Bind("StageMoves", &Desktop::StageMoves);
  table.Bind("RecoverEdit", &Desktop::RecoverEdit);
}

}  // namespace tavix::desktop
