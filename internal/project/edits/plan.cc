// Workspace changes of a plan and the summary recorded after it was applied.
#include "internal/project/edits/plan.h"

#include "internal/base/format.h"
#include "internal/project/edits/plan_internal.h"
#include "internal/project/paths.h"

namespace tavix::project {
namespace {

bool HasSamePath(const std::vector<Change>& changes, const std::string& path) {
  for (const Change& change : changes) {
    if (SamePath(change.Path(), path)) return true;
  }
  return false;
}

// The line-range part of a selection ("path:10-14" gives ":10-14"), or empty.
std::string_view RangeSuffix(std::string_view selection) {
  // Only the first colon counts, so "a.go:10-14" gives ":10-14", which workspaceChanges appends to
  // a move's destination.
  size_t colon = selection.find(':');
  return colon == std::string_view::npos ? std::string_view() : selection.substr(colon);
}

}  // namespace

namespace detail {

// A plan without moves or removals is returned as its changes, unchecked. Otherwise each move
// folds in any text change to its source, then appends the destination's creation and the source's
// removal; removals come last, refused when their path is already listed.
Result<std::vector<Change>> workspaceChanges(const EditPlan& plan) {
  if (plan.moves.empty() && plan.removals.empty()) return plan.changes;
  std::vector<Change> list = plan.changes;
  for (const FileMove& move : plan.moves) {
    // list already holds the entries of earlier moves, so two moves to one destination are refused
    // here too.
    if (HasSamePath(list, move.target))
      return Errorf("%q is reserved as the destination of a move", move.target);
    std::string moved_text = move.source.content;
    std::string moved_selection;
    for (auto it = list.begin(); it != list.end(); ++it) {
      if (!SamePath(it->Path(), move.source.path)) continue;
      // The text change must have been proposed against exactly the text and mode read for the
      // move, and not as a creation; otherwise the folded text would not match the file that is
      // moved.
      if (it->create || it->before.content != move.source.content ||
          it->before.mode != move.source.mode)
        return Errorf("%q changed while preparing its move", move.source.path);
      moved_text = it->after;
      if (!it->selection.empty())
        moved_selection = move.target + std::string(RangeSuffix(it->selection));
      // erase invalidates it, so the loop must stop here; at most one change per source is folded.
      list.erase(it);
      break;
    }

    Change destination;
    destination.before.path = move.target;
    // The destination is created with the source's permission bits and with the edited text, if
    // there is one.
    destination.before.mode = move.source.mode;
    destination.after = std::move(moved_text);
    destination.create = true;
    destination.partner = move.source.path;
    list.push_back(std::move(destination));

    Change source;
    source.before = move.source;
    source.remove = true;
    source.partner = move.target;
    source.identity = move.identity;
    source.selection = std::move(moved_selection);
    list.push_back(std::move(source));
  }
  for (const Change& removal : plan.removals) {
    for (const Change& change : list) {
      if (SamePath(change.Path(), removal.Path()))
        return Errorf("%q is already marked for removal", change.Path());
    }
    list.push_back(removal);
  }
  // For example, three edits plus one move give 3 + 2 = 5 entries, over the limit.
  if (list.size() > kMaxWorkspaceChanges)
    return Error("an edit can change up to four paths, including both ends of each move");
  return list;
}

}  // namespace detail

std::vector<Change> EditPlan::WorkspaceChanges() const {
  auto list = detail::workspaceChanges(*this);
  // Callers learn only that the plan is invalid; detail::workspaceChanges gives the reason.
  if (!list.ok()) return {};
  return std::move(list).value();
}

std::string EditPlan::AppliedSummary() const {
  std::string paths;
  for (const Change& change : WorkspaceChanges()) {
    if (!paths.empty()) paths += ", ";
    paths += change.Path();
  }
  return "Applied the approved changes to " + paths + ".";
}

EditPlan EditPlan::WithReadOnlyReferences(const std::vector<wire::Source>& references) const {
  EditPlan copy = *this;
  copy.readOnlyReferences = references;
  return copy;
}

}  // namespace tavix::project
