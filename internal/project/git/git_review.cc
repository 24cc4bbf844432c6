/*
 * Builds the Git review: a unified diff of chosen changed files against the head commit, held
 * under an 8,500-byte patch budget, plus a fingerprint of each reviewed file, and later checks a
 * follow-up edit against those fingerprints. PrepareGitReview takes the changed paths from
 * localGitChanges, looks up their head blobs with committedEntries, then calls reviewFileDiff for
 * each file. reviewFileDiff reads both sides and passes them to unifiedReviewDiff, which cuts the
 * common head and tail, runs SequenceMatcher and writes hunks through reviewLineRange and
 * writeReviewLines. GitReviewFollowUp::PrepareEdit compares SHA-256 digests of the selected files
 * with the recorded targets before rewriting a request; the JSON codecs below carry these records.
 */
#include "internal/project/git/git_review.h"

#include <algorithm>
#include <unordered_set>

#include "internal/base/crypto.h"
#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/project/git_runner.h"
#include "internal/project/git/git_changes_internal.h"
#include "internal/project/git/git_review_internal.h"
#include "internal/project/limits.h"
#include "internal/project/paths.h"
#include "internal/project/reading/scan.h"
#include "internal/project/sequence_matcher.h"
#include "internal/project/snapshot.h"
#include "internal/wire/text_rules.h"

namespace tavix::project {
namespace {

constexpr auto kGitReviewTarget = JsonRecord<GitReviewTarget>(
    "GitReviewTarget", JsonField("path", &GitReviewTarget::path),
    JsonField("sha256", &GitReviewTarget::sha256));

// kOmitEmpty leaves "targets" out of the JSON when there are none, as in
// {"patch":"","files":[],"omitted":0}.
constexpr auto kGitReview = JsonRecord<GitReview>(
    "GitReview", JsonField("patch", &GitReview::patch), JsonField("files", &GitReview::files),
    JsonField("omitted", &GitReview::omitted),
    JsonField("targets", &GitReview::targets, kOmitEmpty));

constexpr auto kGitReviewFollowUp = JsonRecord<GitReviewFollowUp>(
    "GitReviewFollowUp", JsonField("targets", &GitReviewFollowUp::targets),
    JsonField("finding", &GitReviewFollowUp::finding));

constexpr auto kReviewTimeout = std::chrono::seconds(14);
constexpr size_t kMaxReviewPaths = 8;
constexpr size_t kMaxReviewFiles = 32;
// Past this many line pairs a file's diff is not worked out; the file is counted as omitted.
constexpr size_t kMaxMatchPairs = 4000000;
constexpr size_t kReviewContext = 3;

}  // namespace

// Ranges are 0-based and half-open: (4, 5) gives "5,1", and an empty range (0, 0) gives "0,0",
// which points at the line before the hunk.
std::string reviewLineRange(size_t start, size_t end) {
  if (end <= start) return std::to_string(start) + ",0";
  return std::to_string(start + 1) + "," + std::to_string(end - start);
}

void writeReviewLines(std::string& out, char marker, const std::vector<std::string>& lines,
                      size_t from, size_t to) {
  for (size_t i = from; i < to; ++i) {
    out += marker;
    out += lines[i];
    // The marker line is always ended so that the diff stays line-based, and Git's no-newline note
    // follows it.
    if (lines[i].empty() || lines[i].back() != '\n') out += "\n\\ No newline at end of file\n";
  }
}

std::string contentSHA256(std::string_view text) { return Sha256Hex(text); }

std::optional<std::string> unifiedReviewDiff(std::string_view old_name, std::string_view new_name,
                                             const std::vector<std::string>& old_lines,
                                             const std::vector<std::string>& new_lines) {
  std::string header = "--- " + std::string(old_name) + "\n+++ " + std::string(new_name) + "\n";
  // Equal lines between two existing files give an empty diff, which the caller skips. An added or
  // deleted file that is empty still gets its header.
  if (old_lines == new_lines) {
    if (old_name != "/dev/null" && new_name != "/dev/null") return std::string();
    return header;
  }
  // The string_views point into old_lines and new_lines, which outlive the matcher.
  std::vector<std::string_view> a(old_lines.begin(), old_lines.end());
  std::vector<std::string_view> b(new_lines.begin(), new_lines.end());
  // The common head and tail are cut off before matching, keeping the context lines a hunk shows.
  CommonAffixes common = FindCommonAffixes(a, b);
  const size_t front = common.prefix > kReviewContext ? common.prefix - kReviewContext : 0;
  const size_t back = common.suffix > kReviewContext ? common.suffix - kReviewContext : 0;
  std::vector<std::string_view> am(a.begin() + front, a.end() - back);
  std::vector<std::string_view> bm(b.begin() + front, b.end() - back);
  // The limit is checked on the trimmed sizes, so a small edit in a large file is still diffed.
  if (am.size() * bm.size() > kMaxMatchPairs) return std::nullopt;

  std::string out = header;
  SequenceMatcher matcher(am, bm, /*auto_junk=*/true);
  for (const std::vector<Opcode>& hunk : matcher.GroupedOpcodes(kReviewContext)) {
    // Opcode indices are relative to the trimmed views; adding front turns them back into file
    // lines, so the example above gives "@@ -7,7 +7,7 @@".
    out += "@@ -" + reviewLineRange(front + hunk.front().i1, front + hunk.back().i2) + " +" +
           reviewLineRange(front + hunk.front().j1, front + hunk.back().j2) + " @@\n";
    for (const Opcode& op : hunk) {
      if (op.tag == OpTag::kEqual) {
        writeReviewLines(out, ' ', old_lines, front + op.i1, front + op.i2);
      } else {
        writeReviewLines(out, '-', old_lines, front + op.i1, front + op.i2);
        writeReviewLines(out, '+', new_lines, front + op.j1, front + op.j2);
      }
      // The check runs after each opcode, so the work stops soon after the budget is passed
      // instead of building the whole text.
      if (out.size() > kMaxReviewPatchBytes) return std::nullopt;
    }
  }
  return out;
}

std::optional<ReviewFileDiff> reviewFileDiff(const Context& ctx, const platform::Root& root,
                                             const std::string& path, const std::string& blob_id,
                                             bool in_head) {
  bool exists = true;
  // kNoLinks together with the IsRegular check below leaves symlinks, folders and other special
  // files out.
  Result<platform::FileInfo> info = root.Lstat(path, kNoLinks);
  if (!info.ok()) {
    // A deleted file is still reviewed; any other failure leaves the file out.
    if (!platform::IsNotExist(info.error())) return std::nullopt;
    exists = false;
  } else if (!info->IsRegular()) {
    return std::nullopt;
  }
  std::string old_text;
  if (in_head) {
    // An empty blob id marks a head entry that is not a regular file, such as a symlink, so there
    // is no text to compare.
    if (blob_id.empty()) return std::nullopt;
    Result<std::string> blob = gitOutput(ctx, root.Path(), {"cat-file", "blob", blob_id});
    // Head content that validContent rejects leaves the whole file out.
    if (!blob.ok() || !validContent(*blob)) return std::nullopt;
    old_text = std::move(*blob);
  }
  ReviewFileDiff out;
  std::string new_text;
  if (exists) {
    // Reading is capped at kMaxCompareBytes; a larger or unreadable file is left out.
    Result<Snapshot> file = readSource(root, path, kMaxCompareBytes);
    if (!file.ok()) return std::nullopt;
    new_text = std::move(file->content);
    out.fingerprint = contentSHA256(new_text);
  }
  // /dev/null on either side marks an added or deleted file, as unified diffs do.
  std::string old_name = in_head ? "a/" + path : "/dev/null";
  std::string new_name = exists ? "b/" + path : "/dev/null";
  std::optional<std::string> diff =
      unifiedReviewDiff(old_name, new_name, gitTextLines(old_text), gitTextLines(new_text));
  if (!diff) return std::nullopt;
  out.diff = std::move(*diff);
  return out;
}

Result<GitReview> PrepareGitReview(const Context& parent, const platform::Root& root,
                                   const std::vector<std::string>& paths) {
  // operation stays in scope for the whole call; the timeout context and its cancel are tied to
  // this function.
  GitOperation operation(root.Path());
  auto [ctx, cancel] = WithTimeout(parent, kReviewTimeout);
  // Runs cancel on every return, including the early ones from TAVIX_TRY.
  struct CancelOnExit {
    CancelFunc cancel;
    ~CancelOnExit() { cancel(); }
  } release{cancel};

  // The count is checked before anything is normalized, so nine copies of one path are still
  // refused.
  if (paths.size() > kMaxReviewPaths) return Error("select up to eight files for Git review");
  std::unordered_set<std::string> selection;
  for (const std::string& path : paths) {
    // Normalized and lower-cased so that ".\\many\\F101.txt" matches the changed path
    // many/f101.txt.
    std::string normal = NormalizeSlashPath(path);
    if (!searchPath(normal)) return Errorf("%q is outside the selectable review scope", path);
    selection.insert(ToLower(normal));
  }
  gitChangeScope scope = TAVIX_TRY(localGitChanges(ctx, root));

  GitReview review;
  std::vector<std::string> review_set;
  for (const std::string& path : scope.paths) {
    // An empty selection means every changed path below the folder.
    if (!selection.empty() && !selection.count(ToLower(path))) continue;
    // The first 32 paths in scope order are taken, and each later one is counted as omitted
    // without being read.
    if (review_set.size() < kMaxReviewFiles) {
      review_set.push_back(path);
    } else {
      ++review.omitted;
    }
  }
  // Head entries are looked up only for the files that will be diffed.
  std::map<std::string, std::string> entries =
      TAVIX_TRY(scope.committedEntries(ctx, root.Path(), review_set));

  for (const std::string& path : review_set) {
    if (auto err = ctx.Err()) return *err;
    auto entry = entries.find(path);
    // A path missing from the head commit is new, so its diff starts from /dev/null.
    bool in_head = entry != entries.end();
    std::optional<ReviewFileDiff> diff =
        reviewFileDiff(ctx, root, path, in_head ? entry->second : "", in_head);
    if (!diff) {
      ++review.omitted;
      continue;
    }
    // A file whose only change is its line endings has an empty diff; it is neither included nor
    // counted as omitted.
    if (diff->diff.empty()) continue;
    // A file whose diff would pass the patch limit is left out whole, never cut mid-hunk.
    if (diff->diff.size() > kMaxReviewPatchBytes - review.patch.size() ||
        !wire::ValidateGitReview(diff->diff, "").ok()) {
      ++review.omitted;
      continue;
    }
    review.patch += diff->diff;
    review.files.push_back(path);
    // A deleted file has no fingerprint, so it appears in files but not in targets.
    if (!diff->fingerprint.empty()) review.targets.push_back({path, diff->fingerprint});
  }
  if (auto err = ctx.Err()) return *err;
  return review;
}

Status GitReviewFollowUp::PrepareEdit(wire::Request& request,
                                      const std::vector<Snapshot>& snapshots) const {
  // More than 32 targets is more than a review can produce, so the request is refused.
  if (request.mode != "edit-project" || !request.newFiles.empty() || snapshots.empty() ||
      snapshots.size() > 4 || targets.size() > kMaxReviewFiles) {
    return Error("select one to four existing files from the Git review for this edit");
  }
  // The finding is normalized first, so a blank finding fails before any file is checked.
  std::string normal = TAVIX_TRY(wire::NormalizeReviewFinding(finding));
  for (const Snapshot& snapshot : snapshots) {
    auto target = std::find_if(targets.begin(), targets.end(), [&](const GitReviewTarget& t) {
      // Each snapshot has to match some target by SamePath; targets without a snapshot are
      // allowed.
      return SamePath(t.path, snapshot.path);
    });
    if (target == targets.end()) {
      return Errorf("%q was outside the reviewed files. Select paths from the Git review",
                    snapshot.path);
    }
    // The fingerprint is of the whole file, also when only a range of it was selected.
    const std::string& whole = snapshot.HasRange() ? snapshot.whole : snapshot.content;
    // Any edit since the review changes the digest, and the request is refused.
    if (contentSHA256(whole) != target->sha256) {
      return Errorf("%q changed after the Git preview. Review the current diff before proposing a fix",
                    snapshot.path);
    }
  }
  // The request is modified only after every check has passed, so a refused follow-up leaves it as
  // it was.
  request.reviewFinding = std::move(normal);
  // The finding stands in for the conversation, so nothing earlier steers the fix.
  request.history.clear();
  request.workbenchNotes.clear();
  request.repositoryGuidance.clear();
  return OkStatus();
}

Json ToJson(const GitReviewTarget& target) { return kGitReviewTarget.Write(target); }

Status FromJson(const Json& json, GitReviewTarget& target, JsonRead read) {
  if (!json.is_object()) return Error("json: review target must be an object");
  // The codec reads into a fresh object first, so target is left unchanged when reading fails.
  GitReviewTarget out;
  TAVIX_RETURN_IF_ERROR(kGitReviewTarget.Read(json, out, read));
  target = std::move(out);
  return OkStatus();
}

Json ToJson(const GitReview& review) { return kGitReview.Write(review); }

}  // namespace tavix::project

namespace tavix::project {

Json ToJson(const GitReviewFollowUp& follow_up) { return kGitReviewFollowUp.Write(follow_up); }

Status FromJson(const Json& json, GitReviewFollowUp& follow_up, JsonRead read) {
  if (!json.is_object()) return Error("json: Git follow-up must be an object");
  // Every target is an object: the list reader would take null for an empty target.
  if (auto targets = json.find("targets"); targets != json.end() && !targets->is_null()) {
    if (!targets->is_array()) return Error("json: Git follow-up targets must be a list");
    // Checking every item here also gives the error message for null and string items.
    for (const Json& item : *targets) {
      if (!item.is_object()) return Error("json: review target must be an object");
    }
  }
  GitReviewFollowUp out;
  TAVIX_RETURN_IF_ERROR(kGitReviewFollowUp.Read(json, out, read));
  // As with the target, follow_up is replaced only after the whole record has been read.
  follow_up = std::move(out);
  return OkStatus();
}

}  // namespace tavix::project
