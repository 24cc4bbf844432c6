#include "internal/project/reading/scan.h"

#include <algorithm>
#include <thread>
#include <unordered_set>
#include <vector>

#include "internal/base/text.h"
#include "internal/project/git_runner.h"
#include "internal/project/paths.h"
#include "internal/project/reading/file_prefetch.h"
#include "internal/project/snapshot.h"

namespace tavix::project {
namespace {

// Reading ahead: a few threads, a bounded number of files and bytes in memory (many small files
// ahead keep the threads busy; the bytes bound what they hold). With work prepared on the same
// threads, as many threads as cores (up to a few more than for reading alone).
constexpr int kPrefetchThreads = 4;
constexpr int kMaxPrepareThreads = 8;
constexpr size_t kPrefetchWindow = 1024;
constexpr size_t kPrefetchHeldBytes = 16 << 20;
// Checking the names of a long Git listing: up to as many threads as the read-ahead, each with a
// good share.
constexpr size_t kPlanThreads = 8;
constexpr size_t kNamesPerPlanThread = 1024;

int PrefetchThreads(bool prepares) {
  if (!prepares) return kPrefetchThreads;
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  return std::clamp(cores, kPrefetchThreads, kMaxPrepareThreads);
}

// The state of one scan: what was examined and read so far, and whether it must stop.
class sourceScan {
 public:
  sourceScan(const Context& scan_ctx, const platform::Root& root, const NamedPaths& named,
             const ScanPrepare& prepare, const PreparedScanVisitor& visitor)
      : ctx_(scan_ctx), root_(root), named_(named), prepare_(prepare), visitor_(visitor) {}

  bool stopped() const { return stopped_; }

  // listing is Git's list of the files it tracks or would offer to add, by full path.
  Status gitScan(const std::string& prefix, Result<std::string> listing);
  Status folderScan();

 private:
  // Counts one more examined name, or refuses (and stops the scan) once a limit is reached.
  bool admit();
  // Reads one admitted file and hands it to the visitor; files that cannot be opened are skipped.
  void read(const std::string& path);
  // The same for a file a prefetcher has read already.
  void visitPrefetched(const std::string& path, PrefetchedFile file);

  const Context& ctx_;
  const platform::Root& root_;
  const NamedPaths& named_;
  const ScanPrepare& prepare_;  // may be empty
  const PreparedScanVisitor& visitor_;
  size_t names_ = 0;
  size_t bytes_ = 0;
  bool stopped_ = false;
  std::string buffer_;
  VerifiedDirs verified_;
};

bool sourceScan::admit() {
  if (stopped_ || ctx_.Done() || names_ >= kMaxScanNames || bytes_ >= kMaxScanBytes) {
    stopped_ = true;
    return false;
  }
  ++names_;
  return true;
}

void sourceScan::read(const std::string& path) {
  Result<OpenSource> open = openProjectSource(root_, path, &verified_);
  if (!open.ok()) return;
  const size_t budget = std::min(kMaxScanFileBytes, kMaxScanBytes - bytes_);
  std::string_view text;
  bool complete = false;
  if (open->info.size >= 0 && static_cast<size_t>(open->info.size) <= budget) {
    // One buffer serves the whole scan; a file that grew past its budget shows as one byte more.
    if (buffer_.size() < kMaxScanFileBytes + 1) buffer_.resize(kMaxScanFileBytes + 1);
    size_t got = 0;
    bool failed = false;
    while (got < budget + 1) {
      Result<size_t> n = open->file.Read(buffer_.data() + got, budget + 1 - got);
      if (!n.ok()) {
        failed = true;
        break;
      }
      if (*n == 0) break;
      got += *n;
    }
    bytes_ += got;
    std::string_view data(buffer_.data(), got);
    complete = !failed && got <= budget && validContent(data);
    if (complete) text = data;
  }
  (void)open->file.Close();
  std::shared_ptr<const void> prepared;
  if (complete && prepare_) prepared = prepare_(ctx_, path, text);
  if (!visitor_(ctx_, path, text, complete, prepared)) stopped_ = true;
}

void sourceScan::visitPrefetched(const std::string& path, PrefetchedFile file) {
  if (!file.opened) return;
  const size_t budget = std::min(kMaxScanFileBytes, kMaxScanBytes - bytes_);
  bool complete = false;
  if (static_cast<size_t>(file.size) <= budget) {
    bytes_ += std::min(file.data.size(), budget + 1);
    complete = !file.readFailed && file.data.size() <= budget && file.validText;
  }
  std::string_view text = complete ? file.data.view() : std::string_view();
  // Work prepared for a file whose text the budget now refuses is dropped with it.
  if (!complete) file.prepared.reset();
  if (!visitor_(ctx_, path, text, complete, file.prepared)) stopped_ = true;
}

Status sourceScan::gitScan(const std::string& prefix, Result<std::string> listing) {
  if (!listing.ok()) {
    return Error("could not list files for this Git project. Try opening a smaller folder");
  }
  std::vector<std::string_view> names = SplitNul(*listing);
  // Git lists the index in order; only untracked files, listed first, need the sort.
  if (!std::is_sorted(names.begin(), names.end())) std::sort(names.begin(), names.end());
  std::unordered_set<std::string> done;
  done.reserve(names.size());

  auto relative = [&](std::string_view name, std::string& rel) {
    if (!HasPrefix(name, prefix)) return false;
    rel.assign(name.substr(prefix.size()));
    return true;
  };
  std::string rel;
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
  // The files the main pass will read, in order, so that they can be read ahead: their paths
  // and the indexes of their names. Which names may be read, and their lower-case forms, is
  // worked out on a few threads for a long list; files are then taken once each, in order.
  std::vector<std::string> lowers(names.size());  // empty for a name the scan may not read
  auto check = [&](size_t begin, size_t end) {
    std::string own;
    for (size_t i = begin; i < end; ++i) {
      if (relative(names[i], own) && searchPath(own)) lowers[i] = ToLower(own);
    }
  };
  const size_t cores = std::max(1u, std::thread::hardware_concurrency());
  const size_t checkers =
      std::min({kPlanThreads, cores, names.size() / kNamesPerPlanThread});
  if (checkers > 1) {
    std::vector<std::thread> threads;
    const size_t share = (names.size() + checkers - 1) / checkers;
    for (size_t t = 1; t < checkers; ++t) {
      threads.emplace_back(check, t * share, std::min(names.size(), (t + 1) * share));
    }
    check(0, share);
    for (std::thread& thread : threads) thread.join();
  } else {
    check(0, names.size());
  }
  std::vector<std::string> paths;
  std::vector<size_t> planned;
  for (size_t i = 0; i < names.size(); ++i) {
    if (lowers[i].empty() || !done.insert(std::move(lowers[i])).second) continue;
    planned.push_back(i);
    paths.emplace_back(names[i].substr(prefix.size()));
  }
  PrefetchPrepare prepare;
  if (prepare_) {
    prepare = [this](const std::string& path, std::string_view text) {
      return prepare_(ctx_, path, text);
    };
  }
  FilePrefetcher prefetcher(root_, std::move(paths), kMaxScanFileBytes, kPrefetchWindow,
                            kPrefetchHeldBytes, PrefetchThreads(prepare_ != nullptr),
                            std::move(prepare));
  size_t next = 0;
  for (size_t i = 0; i < names.size(); ++i) {
    if (!admit()) return OkStatus();
    if (next < planned.size() && planned[next] == i) {
      visitPrefetched(prefetcher.path(next), prefetcher.Take(next));
      ++next;
    }
  }
  return OkStatus();
}

Status sourceScan::folderScan() {
  std::vector<std::string> named;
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
  return scanSourcesPrepared(
      ctx, root, named, nullptr,
      [&](const Context& scan_ctx, const std::string& path, std::string_view text, bool read,
          const std::shared_ptr<const void>&) { return visitor(scan_ctx, path, text, read); });
}

Result<bool> scanSourcesPrepared(const Context& ctx, const platform::Root& root,
                                 const NamedPaths& named, const ScanPrepare& prepare,
                                 const PreparedScanVisitor& visitor) {
  auto [scan_ctx, cancel] = WithTimeout(ctx, kScanTimeout);
  GitOperation operation(root.Path());
  sourceScan scan(scan_ctx, root, named, prepare, visitor);
  Status status;
  // The listing needs nothing from the prefix, so both Git runs go at once; a failure listing the
  // configuration, which both would meet first, ends the prefix as it would have alone.
  Result<std::unique_ptr<GitRunAside>> listing =
      GitRunAside::Start(scan_ctx, root.Path(),
                         {"ls-files", "--cached", "--others", "--exclude-standard", "--full-name",
                          "-z", "--", "."});
  Result<std::string> prefix =
      listing.ok() ? gitPrefix(scan_ctx, root.Path()) : Result<std::string>(listing.error());
  if (prefix.ok()) {
    status = scan.gitScan(*prefix, (*listing)->Wait());
  } else {
    if (listing.ok()) listing->reset();  // not wanted without a prefix: cancelled and waited for
    status = prefix.error();
    if (!scan_ctx.Done()) status = scan.folderScan();
  }
  std::optional<Error> scan_end = scan_ctx.Err();
  cancel();
  if (auto err = ctx.Err()) return *err;
  if (scan_end && Is(*scan_end, DeadlineExceeded())) return true;
  if (!status.ok()) return status.error();
  return scan.stopped();
}

}  // namespace tavix::project
