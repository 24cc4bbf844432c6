// The project-reading methods: each holds the Desktop mutex for its whole call and forwards to
// one project operation on the open folder.
#include "cmd/desktop/desktop.h"
#include "internal/project/git/git_changes.h"
#include "internal/project/new_paths.h"
#include "internal/project/reading/guidance.h"
#include "internal/project/reading/suggest.h"
#include "internal/project/snapshot.h"

namespace tavix::desktop {
namespace {
// Shared by every method here that needs only an open folder.
constexpr char kOpenProjectFirst[] = "open a project first";
}  // namespace

// The mutex is held for the whole call, so the folder cannot change while it is read.
Result<project::Directory> Desktop::Browse(std::string path) {
  std::lock_guard lock(mu_);
  if (!root_) return Error(kOpenProjectFirst);
  return project::Browse(*root_, path);
}

Result<wire::Source> Desktop::ReadFile(std::string selection) {
  std::lock_guard lock(mu_);
  if (!root_) return Error(kOpenProjectFirst);
  // The selection may name a line range, such as "path:2-3". TAVIX_TRY returns the read error
  // before a snapshot is used.
  project::Snapshot snapshot = TAVIX_TRY(project::ReadSelection(*root_, selection));
  return snapshot.source();
}

Result<wire::Source> Desktop::ReadAroundMatch(std::string path, int line) {
  std::lock_guard lock(mu_);
  if (!root_) return Error(kOpenProjectFirst);
  return project::AroundMatch(*root_, path, line);
}

// The Git-based methods also take ctx_; the plain file readers need only the root.
Result<std::vector<std::string>> Desktop::ChangedFiles() {
  std::lock_guard lock(mu_);
  if (!root_) return Error(kOpenProjectFirst);
  return project::Changed(ctx_, *root_);
}

Result<std::vector<std::string>> Desktop::ChangedLargeFiles() {
  std::lock_guard lock(mu_);
  if (!root_) return Error(kOpenProjectFirst);
  return project::ChangedOverWholeLimit(ctx_, *root_);
}

Result<project::SearchResult> Desktop::SearchProject(std::string query) {
  std::lock_guard lock(mu_);
  if (!root_) return Error(kOpenProjectFirst);
  return project::Search(ctx_, *root_, query);
}

Result<project::ContextResult> Desktop::SuggestContext(std::string task) {
  std::lock_guard lock(mu_);
  if (!root_) return Error(kOpenProjectFirst);
  return project::SuggestContext(ctx_, *root_, task);
}

Result<project::ContextResult> Desktop::ChangedLines() {
  std::lock_guard lock(mu_);
  if (!root_) return Error(kOpenProjectFirst);
  return project::ChangedContext(ctx_, *root_);
}

// Unlike the reading methods, a review also needs the desktop free of pending work.
Result<project::GitReview> Desktop::PrepareGitReview(std::vector<std::string> paths) {
  std::lock_guard lock(mu_);
  if (!root_ || hasPendingWork()) {
    return Error("open a project and finish pending work before reviewing a Git diff");
  }
  return project::PrepareGitReview(ctx_, *root_, paths);
}

Result<std::vector<wire::Source>> Desktop::PreviewRepositoryGuidance(
    std::vector<std::string> selected, std::vector<std::string> newPaths) {
  std::lock_guard lock(mu_);
  if (!root_) return Error("open a folder to view its repository instructions");
  // New paths are checked first, and an invalid one returns before any guidance is read.
  std::vector<std::string> targets = TAVIX_TRY(project::NewTargets(*root_, newPaths));
  return project::RepositoryGuidance(*root_, selected, targets);
}

}  // namespace tavix::desktop
