// Preparing, checking, describing and combining typed file operations.
#include "internal/project/edits/fileops.h"

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/project/edits/plan_internal.h"
#include "internal/project/new_paths.h"
#include "internal/project/paths.h"
#include "internal/project/retained.h"

namespace tavix::project {
namespace {

// Returned for every malformed move: no colon, a path refused by ValidateNewPaths, or a path
// already used by an earlier move. The user sees one message for all of them.
const char kDistinctMoves[] = "use distinct relative paths for each SOURCE:DESTINATION move";
// Same wording as the count error from detail::workspaceChanges, so the user gets one message
// whether the limit is caught here or when the plan is combined.
const char kTooManyPaths[] =
    "an edit can change up to four paths, including both ends of each move";

// Compared in lower case: on a folder that ignores case, two spellings are one file.
bool Used(const std::vector<std::string>& used, const std::string& path) {
  // Only the key is lowered here, so callers must push lowered paths into used, as PrepareMoves
  // does; a mixed-case entry would never match. "b.go" and "B.GO" count as one path.
  std::string key = ToLower(path);
  for (const std::string& seen : used) {
    if (seen == key) return true;
  }
  return false;
}

}  // namespace

// Trimming comes first, so ".\\src\\a.go " with spaces becomes "src/a.go". Only one leading "./"
// is removed, so "././x" leaves "./x".
std::string NormalizeTypedPath(std::string_view path) {
  std::string out(TrimSpace(path));
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  if (HasPrefix(out, "./")) out.erase(0, 2);
  return out;
}

// Moves are checked one at a time and the first failure ends the call, so no partial plan is
// returned. The count limit is checked before any file is read.
Result<EditPlan> PrepareMoves(const platform::Root& root, const std::vector<std::string>& moves) {
  if (moves.size() > kMaxMoves) return Error("an edit can move up to two files");
  EditPlan plan;
  std::vector<std::string> used;
  for (const std::string& text : moves) {
    // Split at the first colon: "a:b:c" gives source "a" and destination "b:c", which is then left
    // to ValidateNewPaths.
    size_t colon = text.find(':');
    if (colon == std::string::npos) return Error(kDistinctMoves);
    std::string source = NormalizeTypedPath(std::string_view(text).substr(0, colon));
    std::string target = NormalizeTypedPath(std::string_view(text).substr(colon + 1));
    // used holds only the paths of earlier moves, so for the first move a source equal to its
    // destination must be refused by ValidateNewPaths. Used then catches a path reused across
    // moves, such as "b.go:x.go" followed by "x.go:y.go".
    if (!ValidateNewPaths({source, target}).ok() || Used(used, source) || Used(used, target))
      return Error(kDistinctMoves);
    // The destination must not exist yet; the tests show an existing file and a missing parent
    // directory both refused at this step.
    TAVIX_RETURN_IF_ERROR(checkMissing(root, target));
    // The source's identity is kept, so the move is refused if the file is replaced before it runs.
    auto read = readRetainedFile(root, source);
    if (!read.ok()) return Errorf("could not read move source %q: %w", source, read.error());
    // Binary content is refused here, before anything is planned for the move.
    if (!validContent(read->text)) return Errorf("%q must contain supported UTF-8 text", source);
    // Both ends are recorded only after every check passed, in lower case to match the keys Used
    // builds.
    used.push_back(ToLower(source));
    used.push_back(ToLower(target));
    FileMove move;
    move.source.path = source;
    move.source.content = std::move(read->text);
    move.source.mode = read->mode;
    move.target = target;
    move.identity = std::move(read->identity);
    plan.moves.push_back(std::move(move));
  }
  // With no moves the returned plan is empty, summary included.
  if (!plan.moves.empty()) plan.summary = "Move the selected files.";
  return plan;
}

// Two moves and one removal count 2 * 2 + 1 = 5 paths, over the limit of four, and are refused
// before any file is read.
Result<EditPlan> PrepareFileOperations(const platform::Root& root,
                                       const std::vector<std::string>& moves,
                                       const std::vector<std::string>& removals) {
  // A move changes two paths, its source and its destination.
  if (2 * moves.size() + removals.size() > kMaxWorkspaceChanges) return Error(kTooManyPaths);
  // With no removals the moves plan is returned as prepared, keeping the summary PrepareMoves set.
  EditPlan plan = TAVIX_TRY(PrepareMoves(root, moves));
  if (removals.empty()) return plan;

  std::vector<std::string> removal_paths;
  for (const std::string& removal : removals) removal_paths.push_back(NormalizeTypedPath(removal));
  std::vector<std::string> all_paths;
  for (const FileMove& move : plan.moves) {
    all_paths.push_back(move.source.path);
    all_paths.push_back(move.target);
  }
  all_paths.insert(all_paths.end(), removal_paths.begin(), removal_paths.end());
  // The ends of all moves are validated together with the removals, so a path that is both a move
  // source and a removal, such as "b.go", is refused as listed twice.
  if (auto valid = ValidateNewPaths(all_paths); !valid.ok())
    return Errorf("enter distinct project-relative move and removal paths: %w", valid.error());

  // Each removal is read and its identity kept like a move source, with the same text check; the
  // first failing path ends the call.
  for (const std::string& path : removal_paths) {
    auto read = readRetainedFile(root, path);
    if (!read.ok()) return Errorf("could not read removal target %q: %w", path, read.error());
    if (!validContent(read->text)) return Errorf("%q must contain supported UTF-8 text", path);
    Change removal;
    removal.before.path = path;
    removal.before.content = std::move(read->text);
    removal.before.mode = read->mode;
    removal.remove = true;
    removal.identity = std::move(read->identity);
    plan.removals.push_back(std::move(removal));
  }
  // Replaces the summary PrepareMoves set, naming both kinds when any move was typed.
  plan.summary = moves.empty() ? "Remove the selected files." : "Move and remove the selected files.";
  return plan;
}

// Comparisons use SamePath, which the tests show ignores case: a new file "LIB/b.go" collides with
// the destination "lib/b.go". Move sources may stay selected; only removed files must be
// deselected.
Status EditPlan::ValidateOperationTargets(const std::vector<Snapshot>& selected,
                                          const std::vector<std::string>& newFiles) const {
  for (const std::string& path : newFiles) {
    for (const FileMove& move : moves) {
      if (SamePath(path, move.target)) return Errorf("%q is already a move destination", path);
    }
  }
  for (const Change& removal : removals) {
    for (const Snapshot& snapshot : selected) {
      // A removed file sent as context would invite the model to edit it.
      if (SamePath(removal.Path(), snapshot.path))
        return Errorf("deselect %q from model context before removing it", snapshot.path);
    }
  }
  return OkStatus();
}

// Returns an empty string when the plan has neither moves nor removals. Each section begins with
// two line feeds so it can follow other text directly.
std::string EditPlan::FileOperationInstructions() const {
  std::string out;
  if (!moves.empty()) {
    out += "\n\nThe user plans these local file moves after the approved text edits:\n";
    for (const FileMove& move : moves) out += Format("- %q to %q\n", move.source.path, move.target);
    out +=
        "Update references in the selected files as appropriate. Use the current source path for "
        "text edits to a file being moved. The client performs the moves.";
  }
  if (!removals.empty()) {
    out +=
        "\n\nThe client will remove these files after approval. Update references in the "
        "selected files if needed:\n";
    for (const Change& removal : removals) out += Format("- %q\n", removal.Path());
  }
  return out;
}

// Keeps this plan's changes and references, takes the moves and removals from operations, and
// keeps its own summary unless that is empty. The combined plan is returned even when
// workspaceChanges refuses it, paired with that error.
std::pair<EditPlan, std::optional<Error>> EditPlan::CombineFileOperations(
    const EditPlan& operations) const {
  EditPlan combined = *this;
  combined.moves = operations.moves;
  combined.removals = operations.removals;
  if (combined.summary.empty()) combined.summary = operations.summary;
  auto changes = detail::workspaceChanges(combined);
  if (!changes.ok()) return {std::move(combined), changes.error()};
  return {std::move(combined), std::nullopt};
}

}  // namespace tavix::project
