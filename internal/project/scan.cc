/*
 * Scans a project's source files and hands each file's text to a visitor, within limits on the
 * number of names, the number of bytes and the time taken. scanSources first tries a Git listing
 * and walks the folder instead when no Git prefix is found. Both paths read the named paths before
 * any others, skip names that searchPath refuses, and stop once a limit is reached, the context
 * ends or the visitor returns false. The result is true when the scan stopped early.
 */
#include "internal/project/scan.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

#include "internal/base/text.h"
#include "internal/project/git.h"
#include "internal/project/paths.h"
#include "internal/project/snapshot.h"

namespace tavix::project {
namespace {

// The state of one scan: what was examined and read so far, and whether it must stop.
class sourceScan {
 public:
  sourceScan(const Context& scan_ctx, const platform::Root& root, const NamedPaths& named,
             const ScanVisitor& visitor)
      : ctx_(scan_ctx), root_(root), named_(named), visitor_(visitor) {}

  bool stopped() const { return stopped_; }

  Status gitScan(const std::string& prefix);
  Status folderScan();

 private:
  // Counts one more examined name, or refuses (and stops the scan) once a limit is reached.
  bool admit();
  // Reads one admitted file and hands it to the visitor; files that cannot be opened are skipped.
  void read(const std::string& path);

  const Context& ctx_;
  const platform::Root& root_;
  const NamedPaths& named_;
  const ScanVisitor& visitor_;
  size_t names_ = 0;
  size_t bytes_ = 0;
  bool stopped_ = false;
};

// A refusal sets stopped_, so every later call also refuses. The end of the context counts the
// same as reaching a limit.
bool sourceScan::admit() {
  if (stopped_ || ctx_.Done() || names_ >= kMaxScanNames || bytes_ >= kMaxScanBytes) {
    stopped_ = true;
    return false;
  }
  ++names_;
  return true;
}

void sourceScan::read(const std::string& path) {
  Result<OpenSource> open = openProjectSource(root_, path);
  if (!open.ok()) return;
  // The budget is the smaller of the per-file cap and what is left of the total. A file whose stat
  // size is larger than the budget is not read, and the visitor gets empty text with complete
  // false.
  const size_t budget = std::min(kMaxScanFileBytes, kMaxScanBytes - bytes_);
  std::string text;
  bool complete = false;
  if (open->info.size >= 0 && static_cast<size_t>(open->info.size) <= budget) {
    Result<std::string> data = open->file.ReadUpTo(budget);
    if (data.ok()) {
      // The bytes read count toward the total even when the text is then rejected as invalid
      // content.
      bytes_ += data->size();
      complete = data->size() <= budget && validContent(*data);
      if (complete) text = std::move(*data);
    }
  }
  (void)open->file.Close();
  // The visitor is called for every file that opened, complete or not, and a false return ends the
  // scan.
  if (!visitor_(ctx_, path, text, complete)) stopped_ = true;
}

Status sourceScan::gitScan(const std::string& prefix) {
  Result<std::string> listing =
      gitOutput(ctx_, root_.Path(),
                {"ls-files", "--cached", "--others", "--exclude-standard", "--full-name", "-z",
                 "--", "."});
  if (!listing.ok()) {
    return Error("could not list files for this Git project. Try opening a smaller folder");
  }
  std::vector<std::string_view> names = SplitNul(*listing);
  std::sort(names.begin(), names.end());
  std::unordered_set<std::string> done;

  // Git lists names from the repository's top folder. Only names under the root's prefix are kept,
  // and the prefix is stripped to make them relative.
  auto relative = [&](std::string_view name, std::string& rel) {
    if (!HasPrefix(name, prefix)) return false;
    rel.assign(name.substr(prefix.size()));
    return true;
  };
  std::string rel;
  // The first pass reads the named paths, matched in lower case. The done set keeps the second
  // pass from reading them again and keeps a second spelling that differs only in case from being
  // read.
  if (!named_.empty()) {
    for (std::string_view name : names) {
      if (auto err = ctx_.Err()) return *err;
      if (!relative(name, rel)) continue;
      std::string lower = ToLower(rel);
      if (!named_.count(lower) || !searchPath(rel) || done.count(lower)) continue;
      if (!admit()) return OkStatus();
      done.insert(std::move(lower));
      read(rel);
    }
  }
  for (std::string_view name : names) {
    // admit runs before the prefix and searchPath checks, so names outside the root still count
    // against the name limit.
    if (!admit()) return OkStatus();
    if (!relative(name, rel) || !searchPath(rel)) continue;
    std::string lower = ToLower(rel);
    if (!done.insert(std::move(lower)).second) continue;
    read(rel);
  }
  return OkStatus();
}

Status sourceScan::folderScan() {
  std::vector<std::string> named;
  // The named paths are sorted so that they are always read in the same order.
  for (const auto& [lower, path] : named_) named.push_back(path);
  std::sort(named.begin(), named.end());
  for (const std::string& path : named) {
    if (!searchPath(path)) continue;
    if (!admit()) return OkStatus();
    read(path);
  }
  using Action = platform::Root::WalkAction;
  return root_.Walk(
      ".",
      [&](const std::string& path, const platform::DirEntry& entry) {
        if (!admit()) return Action::kStop;
        if (path == ".") return Action::kContinue;
        if (!searchPath(path)) return entry.IsDir() ? Action::kSkipDir : Action::kContinue;
        // The walk skips named paths by their lower-case form because they were already read
        // above.
        if (entry.type == 0 && !named_.count(ToLower(path))) read(path);
        return stopped_ ? Action::kStop : Action::kContinue;
      },
      [](const std::string& path, const Error& err) -> Status {
        // Only a root that cannot be read ends the scan; other folders are passed over.
        if (path == ".") return err;
        return OkStatus();
      });
}

}  // namespace

// Checks every slash-separated segment, the last one included, against the skipped folder names.
bool searchPath(std::string_view path) {
  if (!ApprovedPath(path) || !validContent(path)) return false;
  while (true) {
    size_t slash = path.find('/');
    if (IsSkippedFolderName(path.substr(0, slash))) return false;
    if (slash == std::string_view::npos) return true;
    path.remove_prefix(slash + 1);
  }
}

Result<bool> scanSources(const Context& ctx, const platform::Root& root, const NamedPaths& named,
                         const ScanVisitor& visitor) {
  // The timeout context bounds the whole scan. If its deadline is what ended the scan, the result
  // is true rather than an error; a cancelled caller context is returned as its error.
  auto [scan_ctx, cancel] = WithTimeout(ctx, kScanTimeout);
  sourceScan scan(scan_ctx, root, named, visitor);
  Status status;
  Result<std::string> prefix = gitPrefix(scan_ctx, root.Path());
  if (prefix.ok()) {
    status = scan.gitScan(*prefix);
  } else {
    status = prefix.error();
    // The folder walk starts only if the scan context is still live; otherwise the prefix error is
    // kept.
    if (!scan_ctx.Done()) status = scan.folderScan();
  }
  // The scan context's error is captured before cancel() runs, so the checks below see what ended
  // the scan and not the cancellation.
  std::optional<Error> scan_end = scan_ctx.Err();
  cancel();
  if (auto err = ctx.Err()) return *err;
  if (scan_end && Is(*scan_end, DeadlineExceeded())) return true;
  if (!status.ok()) return status.error();
  return scan.stopped();
}

}  // namespace tavix::project
