// Generate: the composer's prompt checked, admitted as the running operation, its files read, and
// then answered (Ask, Plan), continued in a synced chat, or proposed as an edit
// (desktop_edit_request.cc). Also the admission that every generation-like request shares.
#include <string_view>

#include "cmd/desktop/desktop.h"
#include "cmd/desktop/stop_texts.h"
#include "internal/base/text.h"
#include "internal/project/edits/fileops.h"
#include "internal/project/edits/references.h"
#include "internal/project/new_paths.h"
#include "internal/project/reading/guidance.h"
#include "internal/studio/queue_progress.h"

namespace tavix::desktop {

namespace {

// Upper bound on the length of g.id, the page's request id.
constexpr size_t kMaxRequestId = 40;
// Counts editable and read-only selections together: 6 editable plus 3 read-only is 9, and the
// request is refused.
constexpr size_t kMaxSelections = 8;
// Applies only to projectFiles, which are allowed only in a synced conversation.
constexpr size_t kMaxProjectFiles = 8;
constexpr char kPlanPrefix[] =
    "Write a step-by-step implementation plan with a test strategy for this request: ";
constexpr char kFollowUpRefused[] = "a Git review follow-up can only edit existing reviewed files";
constexpr char kTestSuiteRefused[] =
    "choose a test suite for an Ask or Plan prompt in the local workbench";

// The only test profiles a local Ask or Plan accepts.
bool IsVerificationProfile(std::string_view profile) {
  return profile == "python" || profile == "go" || profile == "node" || profile == "npm";
}

// The checks made before anything is locked, in the order the page's messages expect; the first
// failure is returned. The prompt is already trimmed.
Status validateGeneration(const Generation& g) {
  const bool edit = g.mode == "edit";
  if (g.prompt.empty() || g.id.empty() || g.id.size() > kMaxRequestId ||
      g.files.size() + g.readOnlyFiles.size() > kMaxSelections)
    return Error("enter a prompt and select at most eight files");
  if (g.mode != "ask" && g.mode != "plan" && !edit) return Error("unknown workspace mode");
  // An edit needs at least one existing file or one new path.
  if (edit && g.files.empty() && g.newFiles.empty())
    return Error("select an existing file or enter a new file path before requesting an edit");
  if (!edit && (!g.newFiles.empty() || !g.moveFiles.empty() || !g.removeFiles.empty()))
    return Error("use Edit mode to create, move, or remove files");
  if (!edit && !g.readOnlyFiles.empty())
    return Error("read-only edit references are available in Edit mode");
  // A follow-up must be a local edit of existing files, with no new, moved or removed paths.
  if (g.gitFollowUp &&
      (!edit || g.sync || !g.newFiles.empty() || !g.moveFiles.empty() || !g.removeFiles.empty()))
    return Error(kFollowUpRefused);
  if (!g.projectFiles.empty() && (!g.sync || g.projectFiles.size() > kMaxProjectFiles))
    return Error("select up to eight project files in a synced conversation");
  // A test suite is allowed only for a local Ask or Plan, and only with a known profile.
  if (!g.testProfile.empty() && (g.sync || edit || !IsVerificationProfile(g.testProfile)))
    return Error(kTestSuiteRefused);
  if (g.sync) {
    if (g.useRepositoryGuidance) return Error("synced conversations use their project instructions");
    // A synced request must be Ask, with the chat mode "code" or "chat".
    if (g.mode != "ask" || (g.chatMode != "code" && g.chatMode != "chat"))
      return Error("choose Chat or Code in the synced project");
  }
  return OkStatus();
}

// A synced request passes its chat mode through. Locally, Edit maps to "edit-project", and Ask and
// Plan both map to "code"; Plan differs only by its prompt prefix.
std::string RequestMode(const Generation& g) {
  if (g.sync) return g.chatMode;
  return g.mode == "edit" ? "edit-project" : "code";
}

}  // namespace

// Nulling other.desktop_ means only the moved-to object calls endWork in its destructor.
Desktop::Admitted::Admitted(Admitted&& other) noexcept
    : connection(std::move(other.connection)),
      root(std::move(other.root)),
      snapshots(std::move(other.snapshots)),
      ctx(std::move(other.ctx)),
      desktop_(std::exchange(other.desktop_, nullptr)),
      cancel_(std::move(other.cancel_)) {}

Desktop::Admitted::~Admitted() {
  // Runs on every exit after admission, error returns included, and hands endWork this operation's
  // cancel function.
  if (desktop_ != nullptr) desktop_->endWork(cancel_);
}

// Called with mu_ held. The context is derived from ctx_, the cancel function is kept both in
// cancel_ and in the Admitted, and the connection and root are copied as they are at admission.
Desktop::Admitted Desktop::admit() {
  auto [ctx, cancel] = WithCancel(ctx_);
  cancel_ = cancel;
  Admitted admitted(*this, std::move(cancel));
  admitted.ctx = std::move(ctx);
  admitted.connection = connection_;
  admitted.root = root_;
  return admitted;
}

Result<Desktop::Admitted> Desktop::begin(const Generation& generation) {
  std::lock_guard lock(mu_);
  // These checks decide which error wins: token, project pairing for sync, pending work, then
  // folder.
  if (connection_.token.empty()) return Error("connect your Studio token first");
  if (generation.sync && !project_) return Error("connect a project sync token first");
  if (hasPendingWork()) return Error("finish the current generation or review first");
  if (generation.NeedsFolder() && !root_) return Error("open a project before selecting files");
  std::vector<project::Snapshot> snapshots;
  // A Gather failure returns before admit, so no operation starts and nothing needs ending.
  if (!generation.files.empty()) snapshots = TAVIX_TRY(project::Gather(*root_, generation.files));
  Admitted admitted = admit();
  admitted.snapshots = std::move(snapshots);
  return admitted;
}

Context Desktop::queueContext(const Context& ctx, const std::string& id) const {
  // Without a queue emitter the context is returned unchanged. Otherwise each queue progress
  // message is emitted under this request's id.
  if (!emitQueue_) return ctx;
  return studio::WithQueueProgress(ctx, [emit = emitQueue_, id](const std::string& message) {
    emit(id, message);
  });
}

Status Desktop::answerQuestion(const Context& ctx, const studio::Connection& connection,
                               const std::string& id, const std::string& prompt,
                               const wire::Request& request, wire::ClippedReply* also) {
  // The page already has the text; only what the workbench records of it is kept.
  wire::ClippedReply answer(studio::Workbench::ReplyRoom(""));
  Status sent = connection.Complete(ctx, request, [&](std::string_view delta) {
    answer.Append(delta);
    if (also != nullptr) also->Append(delta);
    // Each delta goes to the recorded answer, to also when it is given, and to the page tagged
    // with the request id.
    if (emitDelta_) emitDelta_(id, std::string(delta));
  });
  // A stream that failed because of Stop is not returned as its own error; the check below reports
  // it as stopped.
  if (!sent.ok() && !ctx.Done()) return sent.error();
  std::lock_guard lock(mu_);
  // Checked under mu_, so a Stop that has already happened keeps the answer out of the workbench.
  if (ctx.Done()) return Error(kGenerationStopped);
  workbench_.Record(prompt, answer.Clip(studio::Workbench::ReplyRoom(prompt)));
  return OkStatus();
}

Result<Response> Desktop::Generate(Generation generation) {
  // g refers to generation, so the later checks see the trimmed prompt and the cleared guidance
  // flag.
  const Generation& g = generation;
  generation.prompt = std::string(TrimSpace(generation.prompt));
  TAVIX_RETURN_IF_ERROR(validateGeneration(g));
  // A Git review follow-up carries its finding in place of the repository instructions.
  if (g.gitFollowUp) generation.useRepositoryGuidance = false;

  Admitted admitted = TAVIX_TRY(begin(g));
  const Context ctx = queueContext(admitted.ctx, g.id);
  const bool edit = g.mode == "edit";

  // The request is built from the folder under mu_, as the folder handle may only be used there;
  // the running operation keeps the folder from being replaced meanwhile.
  wire::Request request;
  project::EditPlan operations;
  {
    std::lock_guard lock(mu_);
    // Stop may have come, or the folder may be gone, between begin releasing mu_ and this lock.
    if (ctx.Done() || (g.NeedsFolder() && !root_)) return Error(kGenerationStopped);
    std::vector<std::string> targets;
    if (!g.newFiles.empty()) targets = TAVIX_TRY(project::NewTargets(*root_, g.newFiles));
    if (edit) {
      operations = TAVIX_TRY(project::PrepareFileOperations(*root_, g.moveFiles, g.removeFiles));
      TAVIX_RETURN_IF_ERROR(operations.ValidateOperationTargets(admitted.snapshots, targets));
    }
    // Only edits get the file operation instructions; the Plan prefix is added after the lock,
    // ahead of everything.
    request.prompt = g.prompt + (edit ? operations.FileOperationInstructions() : "");
    request.model = g.model;
    request.mode = RequestMode(g);
    request.newFiles = targets;
    if (edit && !g.readOnlyFiles.empty()) {
      request.readOnlyReferences = TAVIX_TRY(project::GatherEditReferences(
          *root_, admitted.snapshots, g.readOnlyFiles, targets, operations));
    }
    if (g.useRepositoryGuidance) {
      request.repositoryGuidance = TAVIX_TRY(project::RepositoryGuidance(*root_, g.files, targets));
    }
  }
  if (g.mode == "plan") request.prompt = kPlanPrefix + request.prompt;
  std::vector<wire::Source> sources;
  for (const project::Snapshot& snapshot : admitted.snapshots) sources.push_back(snapshot.source());

  if (g.sync) {
    wire::Turn turn;
    // The Turn's request fields are copied from request; history and notes are not yet filled in,
    // since they are read only on the local path.
    static_cast<wire::Request&>(turn) = request;
    turn.id = g.chatId;
    turn.files = std::move(sources);
    turn.projectFiles = g.projectFiles;
    auto saved = admitted.connection.SyncTurn(ctx, turn, [&](std::string_view delta) {
      if (emitDelta_) emitDelta_(g.id, std::string(delta));
    });
    // Stop is checked before the result, so a stopped turn reports stopped even when SyncTurn also
    // failed.
    if (ctx.Done()) return Error(kGenerationStopped);
    if (!saved.ok()) return saved.error();
    Response response;
    response.chatId = *saved;
    return response;
  }

  {
    std::lock_guard lock(mu_);
    // The history and notes are read under mu_, and only for local requests.
    request.history = workbench_.History();
    request.workbenchNotes = workbench_.Notes();
  }
  if (g.gitFollowUp) {
    // Runs after the history and notes are set, so it works on the full request.
    TAVIX_RETURN_IF_ERROR(g.gitFollowUp->PrepareEdit(request, admitted.snapshots));
  }
  if (!sources.empty()) {
    // The sources go out as a JSON-encoded string; with no selected files, context stays unset.
    Json context = Json::array();
    for (const wire::Source& source : sources) context.push_back(wire::ToJson(source));
    request.context = EncodeJson(context);
  }
  if (!g.testProfile.empty()) {
    // Validation has already ruled out edit and sync here, so this is a local Ask or Plan with a
    // test suite.
    return holdTestedQuestion(ctx, g, admitted.snapshots, std::move(request));
  }
  if (edit) {
    return proposeEdit(ctx, admitted.connection, g, admitted.snapshots, request, operations);
  }
  TAVIX_RETURN_IF_ERROR(answerQuestion(ctx, admitted.connection, g.id, g.prompt, request));
  // An empty Response: the text reached the page through the deltas and the workbench through
  // answerQuestion.
  return Response{};
}

}  // namespace tavix::desktop
