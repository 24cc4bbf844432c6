/*
 * Builds the folders that verification runs in. snapshotVerificationPair lists Git's tracked files
 * below the project's prefix and copies each approved one into the workspace with copyTrackedFile,
 * under a per-file limit and a running total. It then optionally clones that workspace into a
 * baseline with copyTree. writeVerificationVersion writes each change's prior or proposed content
 * over a folder and makeReadable relaxes every mode. The baseline is cloned before the proposal is
 * written into the workspace, so both start from the same tracked files. checkTestReferences later
 * compares quoted snapshots with what ended up in the workspace.
 */
#include "internal/project/verify/verification_snapshot.h"

#include <algorithm>
#include <unordered_set>

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/project/edits/plan_internal.h"
#include "internal/project/git_runner.h"
#include "internal/project/journal/entry_checks.h"
#include "internal/project/journal/journal.h"
#include "internal/project/paths.h"

namespace tavix::project {
namespace {

// Every folder created here gets this mode, and makeReadable resets existing folders to it as
// well.
constexpr uint32_t kFolderMode = 0755;
// Buffer size for copyTrackedFile; each read asks for at most this or the bytes still allowed up
// to limit+1.
constexpr size_t kCopyChunk = 64 * 1024;

// Keeps only the execute bits and adds owner read-write plus read for group and others: 0750 gives
// 0754, 0600 gives 0644, 0700 gives 0744.
uint32_t readableMode(uint32_t mode) { return (mode & 0111) | 0644; }

// Creates the missing parent folders of a slash path inside the folder.
Status makeParents(const platform::Root& folder, std::string_view path) {
  // Each slash ends one prefix: for a/b/c.txt it makes a, then a/b. The last component is never
  // made, and a folder that already exists is not an error.
  for (size_t slash = path.find('/'); slash != std::string_view::npos;
       slash = path.find('/', slash + 1)) {
    Status made = folder.Mkdir(path.substr(0, slash), kFolderMode);
    if (!made.ok() && !platform::IsExist(made.error())) return made.error();
  }
  return OkStatus();
}

// Any existing file at path is removed first (absence is fine), so CreateExclusive can make it
// fresh. Chmod after writing sets the mode exactly, since a creation mode can be narrowed by the
// umask. Write, chmod and close errors are gathered and joined, so Close still runs after a failed
// write.
Status writeFile(const platform::Root& folder, const std::string& path, std::string_view content,
                 uint32_t mode) {
  TAVIX_RETURN_IF_ERROR(makeParents(folder, path));
  Status removed = folder.Remove(path);
  if (!removed.ok() && !platform::IsNotExist(removed.error())) return removed.error();
  platform::File file = TAVIX_TRY(folder.CreateExclusive(path, mode));
  std::vector<Error> errors;
  if (Status written = file.WriteAll(content); !written.ok()) errors.push_back(written.error());
  if (Status chmod = file.Chmod(mode); !chmod.ok()) errors.push_back(chmod.error());
  if (Status closed = file.Close(); !closed.ok()) errors.push_back(closed.error());
  if (!errors.empty()) return Join(std::move(errors));
  return OkStatus();
}

// Copies the workspace tree into the baseline: folders, and regular files created new with
// read and write for everyone added to their bits. Links are left out; anything else fails.
Status copyTree(const Context& ctx, const platform::Root& from, const platform::Root& to) {
  // The walk callback can only return an action, so the first error is kept here and returned once
  // the walk has stopped.
  std::optional<Error> failed;
  auto fail = [&](Error err) {
    failed = std::move(err);
    return platform::Root::WalkAction::kStop;
  };
  Status walked = from.Walk(".", [&](const std::string& path, const platform::DirEntry& entry) {
    // Cancellation is checked on every entry, so a large tree stops promptly.
    if (auto err = ctx.Err()) return fail(*err);
    // The starting folder is reported as "." and already exists in the target.
    if (path == ".") return platform::Root::WalkAction::kContinue;
    if (entry.IsDir()) {
      Status made = to.Mkdir(path, kFolderMode);
      if (!made.ok()) return fail(made.error());
      return platform::Root::WalkAction::kContinue;
    }
    if (entry.type & platform::kTypeSymlink) return platform::Root::WalkAction::kContinue;
    // A zero type means a regular file; any other type bit, such as a device or pipe, fails the
    // whole copy.
    if (entry.type != 0) return fail(Errorf("%q is not a regular file", path));
    auto source = from.OpenRead(path);
    if (!source.ok()) return fail(source.error());
    auto info = source->Stat();
    if (!info.ok()) return fail(info.error());
    // Reads up to the per-file limit. The workspace files being cloned were already held to it by
    // copyTrackedFile.
    auto text = source->ReadUpTo(static_cast<size_t>(kMaxVerificationFileBytes));
    if (!text.ok()) return fail(text.error());
    // The source's bits plus 0666 are given at creation only; for the baseline,
    // writeVerificationVersion's makeReadable pass normalises them afterwards.
    auto target = to.CreateExclusive(path, info->perm | 0666);
    if (!target.ok()) return fail(target.error());
    std::vector<Error> errors;
    if (Status written = target->WriteAll(*text); !written.ok()) errors.push_back(written.error());
    if (Status closed = target->Close(); !closed.ok()) errors.push_back(closed.error());
    if (!errors.empty()) return fail(Join(std::move(errors)));
    return platform::Root::WalkAction::kContinue;
  });
  // An error from the walk itself takes precedence; otherwise the error saved by a stopped
  // callback is returned.
  if (!walked.ok()) return walked.error();
  if (failed) return *failed;
  return OkStatus();
}

// Folders become 0755 and files their execute bits plus 0644, so the container's unprivileged
// user can read everything.
Status makeReadable(const Context& ctx, const platform::Root& folder) {
  std::optional<Error> failed;
  Status walked = folder.Walk(".", [&](const std::string& path, const platform::DirEntry& entry) {
    if (auto err = ctx.Err()) {
      failed = *err;
      return platform::Root::WalkAction::kStop;
    }
    // Links and special entries are skipped; only folders and regular files are opened and
    // chmodded.
    if (!entry.IsDir() && entry.type != 0) return platform::Root::WalkAction::kContinue;
    // The lambda lets TAVIX_TRY return into changed instead of returning out of the walk callback.
    Status changed = [&]() -> Status {
      platform::File file = TAVIX_TRY(folder.OpenRead(path));
      // The mode is taken from the opened handle's Stat, not from the walk entry.
      platform::FileInfo info = TAVIX_TRY(file.Stat());
      TAVIX_RETURN_IF_ERROR(file.Chmod(info.IsDir() ? kFolderMode : readableMode(info.perm)));
      return file.Close();
    }();
    if (!changed.ok()) {
      failed = changed.error();
      return platform::Root::WalkAction::kStop;
    }
    return platform::Root::WalkAction::kContinue;
  });
  if (!walked.ok()) return walked.error();
  if (failed) return *failed;
  return OkStatus();
}

}  // namespace

// Returns the bytes copied, or 0 when the path is missing, not regular, or below a parent that is
// not a plain folder. limit is the smaller of the per-file cap and what is left of the total; a
// file bigger than it is an error, not a skip. Reading goes up to limit+1 bytes, so growth after
// the Stat is still caught.
Result<int64_t> copyTrackedFile(const platform::Root& root, const platform::Root& folder,
                                const std::string& path, int64_t limit) {
  // Every parent, from the top down, must be a plain folder: a file below a linked folder is
  // left out wherever the link points.
  for (size_t slash = path.find('/'); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    auto parent = root.Lstat(std::string_view(path).substr(0, slash));
    if (!parent.ok()) {
      // A parent that vanished after Git listed it counts as a missing file, not as an error.
      if (platform::IsNotExist(parent.error())) return int64_t{0};
      return parent.error();
    }
    if (!parent->IsDir() || parent->IsSymlink()) return int64_t{0};
  }
  auto found = root.Lstat(path);
  if (!found.ok()) {
    if (platform::IsNotExist(found.error())) return int64_t{0};
    return found.error();
  }
  if (!found->IsRegular()) return int64_t{0};

  auto opened = root.OpenRead(path);
  // Lstat found a regular file; failing to open it or finding something else now means the path
  // changed in between.
  if (!opened.ok()) return Errorf("%q changed while preparing verification", path);
  platform::File source = std::move(opened).value();
  auto info = source.Stat();
  if (!info.ok() || !info->IsRegular()) return Errorf("%q changed while preparing verification", path);
  // Checked before anything is created, so an oversize file leaves no partial copy; with limit
  // 2097152, a 2097153-byte file stops here.
  if (info->size > limit) {
    return Errorf("%q exceeds the verification limit of 2 MiB per file and 32 MiB total", path);
  }

  TAVIX_RETURN_IF_ERROR(makeParents(folder, path));
  platform::File target = TAVIX_TRY(folder.CreateExclusive(path, readableMode(info->perm)));
  int64_t copied = 0;
  std::vector<Error> errors;
  std::string chunk(kCopyChunk, '\0');
  // Stops at end of file or once limit+1 bytes are copied. With limit 10 and a file grown to 20
  // bytes, want is 11; copied becomes 11, which is more than 10, so the loop ends and the
  // grew-past error follows.
  while (copied <= limit) {
    size_t want = static_cast<size_t>(std::min<int64_t>(kCopyChunk, limit + 1 - copied));
    auto got = source.Read(chunk.data(), want);
    if (!got.ok()) {
      errors.push_back(got.error());
      break;
    }
    if (*got == 0) break;
    if (Status written = target.WriteAll(std::string_view(chunk.data(), *got)); !written.ok()) {
      errors.push_back(written.error());
      break;
    }
    copied += static_cast<int64_t>(*got);
  }
  // The target is closed on every path, including after a read or write failure.
  if (Status closed = target.Close(); !closed.ok()) errors.push_back(closed.error());
  if (!errors.empty()) return Join(std::move(errors));
  if (copied > limit) return Errorf("%q grew past the verification snapshot limit", path);
  return copied;
}

// copied is the byte count the tracked files already put in the folder. Each written change adds
// its content size, and the sum must stay within kMaxVerificationTotalBytes.
Status writeVerificationVersion(const Context& ctx, const platform::Root& folder,
                                const std::vector<Change>& changes, int64_t copied, bool before) {
  int64_t total = copied;
  for (const Change& change : changes) {
    if (auto err = ctx.Err()) return *err;
    // These paths were never copied from the tracked files either, because
    // snapshotVerificationPair marks every change path as seen. A removed file is therefore absent
    // from the proposal, and a created one absent from the baseline.
    if (before ? change.CreatesFile() : change.RemovesFile()) continue;
    const std::string& content = before ? change.before.content : change.after;
    total += static_cast<int64_t>(content.size());
    if (total > kMaxVerificationTotalBytes) {
      return Error("verification is limited to 32 MiB of project files");
    }
    // Both versions use the file's prior mode, so an edited executable keeps its execute bits.
    TAVIX_RETURN_IF_ERROR(writeFile(folder, change.Path(), content, readableMode(change.before.mode)));
  }
  return makeReadable(ctx, folder);
}

Status snapshotVerificationPair(const Context& ctx, const platform::Root& root,
                                const std::string& workspace,
                                const std::optional<std::string>& baseline, const EditPlan& plan) {
  GitOperation operation(root.Path());
  // The prefix is the project folder's path inside the repository; --full-name gives
  // repository-relative paths, so only entries starting with it belong here.
  auto prefix = gitPrefix(ctx, root.Path());
  if (!prefix.ok()) return Error("verification requires a Git working tree and Git on PATH");
  auto listed = gitOutput(ctx, root.Path(), {"ls-files", "--cached", "--full-name", "-z", "--", "."});
  if (!listed.ok()) return Error("could not list the tracked files for verification");
  std::vector<Change> changes = TAVIX_TRY(detail::workspaceChanges(plan));

  std::unordered_set<std::string> seen;
  // Every change is checked against the disk before anything is copied. Its path is recorded
  // lowercase, so a tracked copy of the same path in any case is skipped.
  for (const Change& change : changes) {
    // The before-check of the edit transaction.
    TAVIX_RETURN_IF_ERROR(checkBefore(root, JournalEntryOf(change)));
    seen.insert(ToLower(change.Path()));
  }

  std::unique_ptr<platform::Root> into = TAVIX_TRY(platform::Root::Open(workspace));
  int64_t copied = 0;
  for (std::string_view listed_path : SplitNul(*listed)) {
    if (auto err = ctx.Err()) return *err;
    // The -z output is split on NUL bytes; entries outside the prefix belong to other parts of the
    // repository.
    if (!HasPrefix(listed_path, *prefix)) continue;
    std::string path(listed_path.substr(prefix->size()));
    // Paths rejected here are left out completely and take no place in the path count.
    if (!ApprovedPath(path)) continue;
    std::string key = ToLower(path);
    // Lowercase keys make Case.txt and case.txt one entry, and the first one listed wins.
    if (seen.count(key) != 0) continue;
    // Proposed paths are already in seen, so with one proposed path the 2,500th tracked file
    // fails.
    if (seen.size() >= kMaxVerificationPaths) {
      return Error("verification is limited to 2,500 tracked and proposed paths");
    }
    seen.insert(std::move(key));
    // The limit shrinks as copied grows. After sixteen 2 MiB files, copied is 32 MiB and the limit
    // is 0, so an empty file still copies while a one-byte file fails.
    int64_t limit = std::min(kMaxVerificationFileBytes, kMaxVerificationTotalBytes - copied);
    copied += TAVIX_TRY(copyTrackedFile(root, *into, path, limit));
  }

  // The baseline is cloned from the workspace while the workspace holds only tracked files, before
  // any proposal content is written.
  if (baseline) {
    std::unique_ptr<platform::Root> before = TAVIX_TRY(platform::Root::Open(*baseline));
    TAVIX_RETURN_IF_ERROR(copyTree(ctx, *into, *before));
    TAVIX_RETURN_IF_ERROR(writeVerificationVersion(ctx, *before, changes, copied, true));
  }
  return writeVerificationVersion(ctx, *into, changes, copied, false);
}

Status snapshotForVerification(const Context& ctx, const platform::Root& root,
                               const std::string& workspace, const EditPlan& plan) {
  return snapshotVerificationPair(ctx, root, workspace, std::nullopt, plan);
}

Status checkTestReferences(const std::string& workspace, const std::vector<Snapshot>& snapshots) {
  std::unique_ptr<platform::Root> folder = TAVIX_TRY(platform::Root::Open(workspace));
  for (const Snapshot& snapshot : snapshots) {
    // For a range snapshot the whole file it was read from is compared, not just the selected
    // lines.
    const std::string& expected = snapshot.HasRange() ? snapshot.whole : snapshot.content;
    // A file missing from the workspace, because it is untracked or excluded, fails to read and
    // gives the same error as changed content.
    auto read = readSource(*folder, snapshot.path, kMaxTestReferenceBytes);
    if (!read.ok() || read->content != expected) {
      return Errorf("%q must be tracked and match the test snapshot. Review the selected files and "
                    "try again",
                    snapshot.path);
    }
  }
  return OkStatus();
}

}  // namespace tavix::project
