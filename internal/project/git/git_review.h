// Preparing a local Git diff for a model review: a unified diff of the working tree against the
// last commit under a strict size budget, with fingerprints of the reviewed files.
#pragma once

#include <string>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/json.h"
#include "internal/base/json_codec.h"
#include "internal/base/result.h"
#include "internal/platform/root.h"
#include "internal/project/snapshot.h"
#include "internal/wire/request.h"

namespace tavix::project {

inline constexpr size_t kMaxReviewPatchBytes = 8500;

struct GitReviewTarget {
  std::string path;
  std::string sha256;  // of the file's current content, 64 lower-case hexadecimal digits
  bool operator==(const GitReviewTarget&) const = default;
};

struct GitReview {
  std::string patch;                   // the included files' diffs, at most 8,500 bytes
  std::vector<std::string> files;      // the included files, in patch order
  int omitted = 0;                     // changed files left out
  std::vector<GitReviewTarget> targets;  // the included files that exist now
};

// A fix request that follows a review finding: the reviewed files with their fingerprints, and
// the finding the edit should address.
struct GitReviewFollowUp {
  std::vector<GitReviewTarget> targets;
  std::string finding;

  // Admits an Edit request only for one to four reviewed files that are unchanged since the
  // review, and puts the finding into it in place of the conversation, notes and instructions.
  Status PrepareEdit(wire::Request& request, const std::vector<Snapshot>& snapshots) const;
};

Result<GitReview> PrepareGitReview(const Context& ctx, const platform::Root& root,
                                   const std::vector<std::string>& paths);

Json ToJson(const GitReviewTarget& target);
Status FromJson(const Json& json, GitReviewTarget& target, JsonRead read = JsonRead::kStrict);
Json ToJson(const GitReview& review);
Json ToJson(const GitReviewFollowUp& follow_up);
Status FromJson(const Json& json, GitReviewFollowUp& follow_up,
                JsonRead read = JsonRead::kStrict);

}  // namespace tavix::project
