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
// Reading ahead a short list: one thread per this many files.
constexpr size_t kFilesPerPrefetchThread = 32;

int PrefetchThreads(bool prepares) {
  if (!prepares) return kPrefetchThreads;
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  return std::clamp(cores, kPrefetchThreads, kMaxPrepareThreads);
}

// One of Git's listings: its names in byte order and the files to read from it, read ahead.
struct Listing {
  std::string output;
  std::vector<std::string_view> names;  // pieces of output
  std::vector<size_t> planned;          // indexes of the names to read, in order
  std::vector<std::string> lowers;      // their lower-case paths below the opened folder
  std::unique_ptr<FilePrefetcher> prefetcher;
  size_t next = 0;                      // the next planned file to take
};

// The state of one scan: what was examined and read so far, and whether it must stop.
class sourceScan {
 public:
  sourceScan(const Context& scan_ctx, const platform::Root& root, const NamedPaths& named,
             const ScanPrepare& prepare, const PreparedScanVisitor& visitor)
      : ctx_(scan_ctx), root_(root), named_(named), prepare_(prepare), visitor_(visitor) {}

  bool stopped() const { return stopped_; }

  // The runs listing the files Git tracks and the untracked files it would offer to add, by
  // full path.
  Status gitScan(const std::string& prefix, GitRunAside& tracked, GitRunAside& untracked);
  Status folderScan();

 private:
  // Counts one more examined name, or refuses (and stops the scan) once a limit is reached.
  bool admit();
  // Reads one admitted file and hands it to the visitor; files that cannot be opened are skipped.
  void read(const std::string& path);
  // The same for a file a prefetcher has read already.
  void visitPrefetched(const std::string& path, PrefetchedFile& file);
  // Waits for one listing run and takes its names in byte order.
  Status takeListing(GitRunAside& run, Listing& listing);
  // Chooses the files of a listing to read (those the scan may read, not in done, each path
  // once) and starts reading them ahead.
  void plan(const std::string& prefix, Listing& listing, const std::unordered_set<std::string>& done);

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

void sourceScan::visitPrefetched(const std::string& path, PrefetchedFile& file) {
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

Error ListingFailed() {
  return Error("could not list files for this Git project. Try opening a smaller folder");
}

Status sourceScan::takeListing(GitRunAside& run, Listing& listing) {
  Result<std::string> output = run.Wait();
  if (!output.ok()) return ListingFailed();
  listing.output = std::move(*output);
  listing.names = SplitNul(listing.output);
  // The index lists its files in order; the walk for untracked files may not.
  if (!std::is_sorted(listing.names.begin(), listing.names.end())) {
    std::sort(listing.names.begin(), listing.names.end());
  }
  return OkStatus();
}

void sourceScan::plan(const std::string& prefix, Listing& listing, const std::unordered_set<std::string>& done) {
  const std::vector<std::string_view>& names = listing.names;
  // Which names may be read, and their lower-case forms, is worked out on a few threads for a
  // long list.
  std::vector<std::string> lowers(names.size());  // empty for a name the scan may not read
  auto check = [&](size_t begin, size_t end) {
    std::string own;
    for (size_t i = begin; i < end; ++i) {
      if (!HasPrefix(names[i], prefix)) continue;
      own.assign(names[i].substr(prefix.size()));
      if (searchPath(own)) lowers[i] = ToLower(own);
    }
  };
  const size_t cores = std::max(1u, std::thread::hardware_concurrency());
  const size_t checkers = std::min({kPlanThreads, cores, names.size() / kNamesPerPlanThread});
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
  // A path Git lists twice (or under two spellings of one lower-case form) is read once.
  std::unordered_set<std::string_view> planned;
  planned.reserve(names.size());
  std::vector<std::string> paths;
  for (size_t i = 0; i < names.size(); ++i) {
    if (lowers[i].empty() || done.count(lowers[i]) || !planned.insert(lowers[i]).second) continue;
    listing.planned.push_back(i);
    paths.emplace_back(names[i].substr(prefix.size()));
  }
  for (size_t i : listing.planned) listing.lowers.push_back(std::move(lowers[i]));
  PrefetchPrepare prepare;
  if (prepare_) {
    prepare = [this](const std::string& path, std::string_view text) {
      return prepare_(ctx_, path, text);
    };
  }
  // A short list needs few threads.
  const int threads = static_cast<int>(std::clamp<size_t>(
      paths.size() / kFilesPerPrefetchThread, 1, PrefetchThreads(prepare_ != nullptr)));
  listing.prefetcher = std::make_unique<FilePrefetcher>(root_, std::move(paths), kMaxScanFileBytes,
                                                        kPrefetchWindow, kPrefetchHeldBytes,
                                                        threads, std::move(prepare));
}

// The names of both listings in byte order, as one sorted list would give them: calls each(listing,
// index) until it returns false.
template <class Each>
void ForEachName(Listing& first, Listing& second, Each each) {
  size_t a = 0, b = 0;
  while (a < first.names.size() || b < second.names.size()) {
    const bool from_first =
        b >= second.names.size() || (a < first.names.size() && first.names[a] <= second.names[b]);
    const bool go_on = from_first ? each(first, a++) : each(second, b++);
    if (!go_on) return;
  }
}

Status sourceScan::gitScan(const std::string& prefix, GitRunAside& tracked_run,
                           GitRunAside& untracked_run) {
  Listing tracked, untracked;
  std::unordered_set<std::string> done;
  TAVIX_RETURN_IF_ERROR(takeListing(tracked_run, tracked));
  // Without named paths the index's files are read ahead while Git still walks the folder for
  // untracked ones; the order they are visited in still waits for both lists.
  if (named_.empty()) plan(prefix, tracked, done);
  TAVIX_RETURN_IF_ERROR(takeListing(untracked_run, untracked));
  if (tracked.output.size() + untracked.output.size() > kMaxGitOutputBytes) return ListingFailed();
  done.reserve(tracked.names.size() + untracked.names.size());

  if (!named_.empty()) {
    Status named_pass;
    std::string rel;
    ForEachName(tracked, untracked, [&](Listing& listing, size_t i) {
      if (auto err = ctx_.Err()) {
        named_pass = *err;
        return false;
      }
      std::string_view name = listing.names[i];
      if (!HasPrefix(name, prefix)) return true;
      rel.assign(name.substr(prefix.size()));
      std::string lower = ToLower(rel);
      if (!named_.count(lower) || !searchPath(rel) || done.count(lower)) return true;
      if (!admit()) return false;
      done.insert(std::move(lower));
      read(rel);
      return true;
    });
    if (!named_pass.ok() || stopped_) return named_pass;
    plan(prefix, tracked, done);
  }
  plan(prefix, untracked, done);

  // Every listed name counts towards the limit of names, in order; each planned file is visited
  // when its name comes, unless the same path was read under another listing's name already.
  ForEachName(tracked, untracked, [&](Listing& listing, size_t i) {
    if (!admit()) return false;
    if (listing.next < listing.planned.size() && listing.planned[listing.next] == i) {
      const size_t k = listing.next++;
      PrefetchedFile file = listing.prefetcher->Take(k);
      if (done.insert(listing.lowers[k]).second) visitPrefetched(listing.prefetcher->path(k), file);
    }
    return true;
  });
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
  // The listings need nothing from the prefix, so the three Git runs go at once. The index is
  // listed apart from the untracked files, whose walk of the folder takes longer, so that reading
  // can start before the walk ends. A failure listing the configuration, which every run would
  // meet first, ends the prefix as it would have alone.
  const std::string& folder = root.Path();
  Result<std::unique_ptr<GitRunAside>> tracked = GitRunAside::Start(
      scan_ctx, folder, {"ls-files", "--cached", "--full-name", "-z", "--", "."});
  Result<std::unique_ptr<GitRunAside>> untracked =
      tracked.ok() ? GitRunAside::Start(scan_ctx, folder,
                                        {"ls-files", "--others", "--exclude-standard",
                                         "--full-name", "-z", "--", "."})
                   : Result<std::unique_ptr<GitRunAside>>(tracked.error());
  Result<std::string> prefix =
      untracked.ok() ? gitPrefix(scan_ctx, folder) : Result<std::string>(untracked.error());
  if (prefix.ok()) {
    status = scan.gitScan(*prefix, **tracked, **untracked);
  } else {
    // Not wanted without a prefix: cancelled and waited for.
    if (untracked.ok()) untracked->reset();
    if (tracked.ok()) tracked->reset();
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
