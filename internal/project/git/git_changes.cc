/*
 * Finds what changed since HEAD in an opened folder and turns it into excerpt line ranges. Changed
 * lists changed files for the explorer from git status. ChangedContext runs the rest of the path
 * in order: localGitChanges collects paths, committedEntries maps them to HEAD blob ids, cat-file
 * reads the old text, gitLineChanges finds regions and changedExcerpt cuts each region from the
 * current file. Git reports paths from the repository top, and each step strips or re-adds the
 * folder prefix from gitPrefix, so callers only ever see folder-relative paths.
 */
#include "internal/project/git/git_changes.h"

#include <algorithm>

#include "internal/base/text.h"
#include "internal/project/git_runner.h"
#include "internal/project/git/git_changes_internal.h"
#include "internal/project/limits.h"
#include "internal/project/paths.h"
#include "internal/project/reading/scan.h"
#include "internal/project/sequence_matcher.h"

namespace tavix::project {
namespace {

constexpr auto kChangedContextTimeout = std::chrono::seconds(14);
// Only the first 32 paths in sorted order are examined; any more marks the result limited.
constexpr size_t kMaxChangedFiles = 32;
// Caps both the first-change-per-file list and the extra list, and the final result.
constexpr size_t kMaxChangedMatches = 8;
// Past this many line pairs the matcher's quadratic work is skipped and the middle is one region.
constexpr size_t kMaxMatchPairs = 4000000;
constexpr int kChangeContextLines = 3;

// The views point into lines, so lines must outlive them.
std::vector<std::string_view> Views(const std::vector<std::string>& lines, size_t from, size_t to) {
  return {lines.begin() + from, lines.begin() + to};
}

}  // namespace

Result<std::vector<std::string>> Changed(const Context& ctx, const platform::Root& root) {
  GitOperation operation(root.Path());
  Result<std::string> prefix = gitPrefix(ctx, root.Path());
  if (!prefix.ok()) return Error("Git changes require a local Git working tree and Git on PATH");
  // -z separates records with NUL, --no-renames keeps each record to a single path, and "." limits
  // the report to the opened folder.
  std::string status = TAVIX_TRY(gitOutput(
      ctx, root.Path(),
      {"status", "--porcelain=v1", "-z", "--untracked-files=all", "--no-renames",
       "--ignore-submodules=all", "--", "."}));
  std::vector<std::string> out;
  for (std::string_view record : SplitNul(status)) {
    // A record is "XY path"; anything else is not one path's status.
    if (record.size() < 4 || record[2] != ' ') continue;
    // The path starts after the two status letters and the space, e.g. " M src/a.cc" gives
    // "src/a.cc".
    std::string_view path = record.substr(3);
    // Git names paths from the repository's top; only those inside the opened folder count.
    if (!HasPrefix(path, *prefix)) continue;
    path.remove_prefix(prefix->size());
    if (!ApprovedPath(path)) continue;
    // A path that cannot be stat'd, such as a deleted file, is dropped without an error.
    Result<platform::FileInfo> info = root.Lstat(path, kNoLinks);
    if (!info.ok() || !info->IsRegular() || info->size > static_cast<int64_t>(kMaxSourceBytes)) {
      continue;
    }
    out.emplace_back(path);
  }
  return out;
}

// Without a HEAD commit every tracked file counts as changed, along with untracked files.
Result<gitChangeScope> localGitChanges(const Context& ctx, const platform::Root& root) {
  const std::string& folder = root.Path();
  gitChangeScope scope;
  Result<std::string> prefix = gitPrefix(ctx, folder);
  if (!prefix.ok()) return Error("Git changes require a local working tree and Git on PATH");
  scope.prefix = std::move(*prefix);
  Result<std::string> head =
      gitOutput(ctx, folder, {"rev-parse", "--verify", "--quiet", "HEAD^{commit}"});
  // If the run fails or prints no full id, as in a repository with no commits, head stays empty.
  if (head.ok() && IsObjectId(TrimSpace(*head))) scope.head = std::string(TrimSpace(*head));

  // --full-name makes the untracked listing print paths from the top, like the diff listings.
  std::vector<std::vector<std::string>> listings{
      {"ls-files", "--others", "--exclude-standard", "--full-name", "-z", "--", "."}};
  // Index against HEAD finds staged changes, and working tree against index finds unstaged ones;
  // together they cover both.
  if (!scope.head.empty()) {
    listings.push_back({"diff-index", "--cached", "--name-only", "-z", "--no-renames",
                        "--no-ext-diff", "--no-textconv", "--ignore-submodules=all", scope.head,
                        "--", "."});
    listings.push_back({"diff-files", "--name-only", "-z", "--no-renames", "--no-ext-diff",
                        "--no-textconv", "--ignore-submodules=all", "--", "."});
  } else {
    listings.push_back({"ls-files", "--cached", "--full-name", "-z", "--", "."});
  }
  // Keyed by lower case, so a file that two listings name in different letter case counts once.
  std::map<std::string, std::string> recorded;  // lower-case path → path
  for (const auto& args : listings) {
    std::string listing = TAVIX_TRY(gitOutput(ctx, folder, args));
    for (std::string_view name : SplitNul(listing)) {
      if (!HasPrefix(name, scope.prefix)) continue;
      std::string_view rel = name.substr(scope.prefix.size());
      if (!searchPath(rel)) continue;
      // When two listings name the same file, the later listing's spelling is the one kept.
      recorded[ToLower(rel)] = std::string(rel);
    }
  }
  for (auto& [lower, path] : recorded) scope.paths.push_back(std::move(path));
  // The map iterates in lower-case order, so the paths are re-sorted by their exact bytes.
  std::sort(scope.paths.begin(), scope.paths.end());
  return scope;
}

// Paths absent at HEAD (new files) get no entry; an empty id marks an entry with no readable old
// text.
Result<std::map<std::string, std::string>> gitChangeScope::committedEntries(
    const Context& ctx, const std::string& folder, const std::vector<std::string>& paths) const {
  std::map<std::string, std::string> entries;
  // With no HEAD or no paths, Git is not run and the map is empty.
  if (head.empty() || paths.empty()) return entries;
  // Literal pathspecs: a file name with "*" or ":" in it is never read as a pattern.
  std::vector<std::string> args{"--literal-pathspecs", "ls-tree", "-r", "-z", "--full-tree", head,
                                "--"};
  for (const std::string& path : paths) args.push_back(prefix + path);
  std::string listing = TAVIX_TRY(gitOutput(ctx, folder, args));
  for (std::string_view record : SplitNul(listing)) {
    // A record reads "mode type id\tname".
    size_t tab = record.find('\t');
    if (tab == std::string_view::npos) continue;
    std::string_view meta = record.substr(0, tab);
    std::string_view name = record.substr(tab + 1);
    if (!HasPrefix(name, prefix)) continue;
    name.remove_prefix(prefix.size());
    size_t s1 = meta.find(' ');
    size_t s2 = s1 == std::string_view::npos ? s1 : meta.find(' ', s1 + 1);
    // The part before the tab must hold exactly two spaces; anything else is skipped.
    if (s2 == std::string_view::npos || meta.find(' ', s2 + 1) != std::string_view::npos) continue;
    std::string_view mode = meta.substr(0, s1);
    std::string_view type = meta.substr(s1 + 1, s2 - s1 - 1);
    std::string_view id = meta.substr(s2 + 1);
    // A link, a submodule or an unusual mode has no old text: the whole file counts as changed.
    bool blob = type == "blob" && (mode == "100644" || mode == "100755") && IsObjectId(id);
    entries[std::string(name)] = blob ? std::string(id) : "";
  }
  return entries;
}

// A lone "\r" is kept, so "a\r\nb\rc" gives the lines "a\n" and "b\rc".
std::vector<std::string> gitTextLines(std::string_view text) {
  std::vector<std::string> lines;
  if (text.empty()) return lines;
  std::string normal;
  normal.reserve(text.size());
  // CRLF reads as LF, so converting a file's line endings alone changes no line.
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    normal += text[i];
  }
  for (std::string_view line : SplitLinesKeepEnds(normal)) lines.emplace_back(line);
  return lines;
}

// Returns 1-based line ranges in the new text. The common leading and trailing lines are set aside
// first, and only the middle is matched.
std::vector<lineChange> gitLineChanges(std::string_view old_text, std::string_view new_text) {
  std::vector<std::string> a = gitTextLines(old_text);
  std::vector<std::string> b = gitTextLines(new_text);
  std::vector<std::string_view> av(a.begin(), a.end()), bv(b.begin(), b.end());
  CommonAffixes common = FindCommonAffixes(av, bv);
  const size_t p = common.prefix;
  const size_t a_mid = a.size() - p - common.suffix;
  const size_t b_mid = b.size() - p - common.suffix;
  std::vector<lineChange> regions;
  if (a_mid == 0 && b_mid == 0) return regions;
  // For example, a 3,000 by 2,000 line middle is 6,000,000 pairs, so it skips the matcher and
  // becomes one region.
  if (a_mid > 0 && b_mid > 0 && a_mid * b_mid <= kMaxMatchPairs) {
    std::vector<std::string_view> am = Views(a, p, p + a_mid), bm = Views(b, p, p + b_mid);
    SequenceMatcher matcher(am, bm);
    for (const Opcode& op : matcher.Opcodes()) {
      if (op.tag == OpTag::kEqual) continue;
      // A delete has j1 == j2, so its end is one below its start and start names the line after
      // the removed lines.
      regions.push_back({static_cast<int>(p + op.j1 + 1), static_cast<int>(p + op.j2),
                         op.tag == OpTag::kDelete});
    }
    return regions;
  }
  // Everything between the common prefix and suffix is one region; a middle with no new lines is a
  // removal.
  regions.push_back({static_cast<int>(p + 1), static_cast<int>(p + b_mid), b_mid == 0});
  return regions;
}

// anchor is clamped because a removal at the end of the file starts past its last line. Example:
// start 10, end 12 in a 100-line file gives first 7, and last the smallest of 15, 100 and 7 +
// kMaxExcerptLines - 1.
ContextMatch changedExcerpt(const lineChange& region, const Snapshot& file, bool& cut_short) {
  cut_short = false;
  const int count = lineCount(file.content);
  const int anchor = std::min(region.start, count);
  int first = std::max(anchor - kChangeContextLines, 1);
  const int until = region.removal ? anchor : region.end;
  int last = std::min({until + kChangeContextLines, count, first + kMaxExcerptLines - 1});
  Result<Snapshot> cut = file.excerpt(first, last);
  // If the range cannot be cut, only the anchor line is tried; if that fails too, the empty-path
  // match is skipped by the caller.
  if (!cut.ok()) {
    first = last = anchor;
    cut = file.excerpt(anchor, anchor);
    if (!cut.ok()) {
      cut_short = true;
      return ContextMatch{};
    }
    cut_short = true;
  }
  // The change ran past the excerpt length cap.
  if (last < until) cut_short = true;
  ContextMatch match;
  match.path = file.path;
  match.line = anchor;
  std::string_view whole = file.content;
  size_t offset = 0;
  // Skips anchor - 1 newlines to reach the start of the anchor line.
  for (int n = 1; n < anchor; ++n) offset = whole.find('\n', offset) + 1;
  match.snippet = HeadSnippet(whole.substr(offset, whole.find('\n', offset) - offset));
  match.startLine = first;
  match.endLine = last;
  match.change = region.removal ? "Near removed lines" : "Changed lines";
  return match;
}

Result<ContextResult> ChangedContext(const Context& parent, const platform::Root& root) {
  GitOperation operation(root.Path());
  auto [ctx, cancel] = WithTimeout(parent, kChangedContextTimeout);
  struct CancelOnExit {
    CancelFunc cancel;
    // The timeout is released on every return path, including early returns from TAVIX_TRY.
    ~CancelOnExit() { cancel(); }
  } release{cancel};

  gitChangeScope scope = TAVIX_TRY(localGitChanges(ctx, root));
  ContextResult result;
  std::vector<std::string> examined = scope.paths;
  if (examined.size() > kMaxChangedFiles) {
    result.limited = true;
    examined.resize(kMaxChangedFiles);
  }
  std::map<std::string, std::string> entries =
      TAVIX_TRY(scope.committedEntries(ctx, root.Path(), examined));

  // Every file's first change comes before any file's second, so one file with many changes
  // cannot crowd out the others.
  std::vector<ContextMatch> primary, extra;
  for (const std::string& path : examined) {
    if (primary.size() >= kMaxChangedMatches) {
      result.limited = true;
      break;
    }
    if (auto err = ctx.Err()) return *err;
    Result<Snapshot> file = readSource(root, path, kMaxCompareBytes);
    // Unreadable or empty files are skipped without marking the result limited.
    if (!file.ok() || file->content.empty()) continue;
    std::string old_text;
    auto entry = entries.find(path);
    // A new file, or one with no readable old text, compares against empty text, so the whole file
    // is one changed region.
    if (entry != entries.end() && !entry->second.empty()) {
      Result<std::string> blob = gitOutput(ctx, root.Path(), {"cat-file", "blob", entry->second});
      if (!blob.ok() || !validContent(*blob)) {
        result.limited = true;
        continue;
      }
      old_text = std::move(*blob);
    }
    std::optional<ContextMatch> first;
    for (const lineChange& region : gitLineChanges(old_text, file->content)) {
      bool cut_short = false;
      ContextMatch match = changedExcerpt(region, *file, cut_short);
      if (cut_short) result.limited = true;
      if (match.path.empty()) continue;
      if (!first) {
        first = std::move(match);
        continue;
      }
      // An excerpt with the same range as the file's first is dropped.
      if (match.startLine == first->startLine && match.endLine == first->endLine) continue;
      if (extra.size() >= kMaxChangedMatches) {
        result.limited = true;
        break;
      }
      extra.push_back(std::move(match));
    }
    if (first) primary.push_back(std::move(*first));
  }
  // Each file's first change is placed ahead of all extras, and extras fill only the room left
  // under the cap.
  result.matches = std::move(primary);
  for (ContextMatch& match : extra) {
    if (result.matches.size() >= kMaxChangedMatches) {
      result.limited = true;
      break;
    }
    result.matches.push_back(std::move(match));
  }
  // A timeout that strikes after the last file still returns an error instead of a partial result.
  if (auto err = ctx.Err()) return *err;
  return result;
}

}  // namespace tavix::project
