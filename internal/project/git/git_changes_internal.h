// The steps behind the Git changes, shared with the review preparation and the tests: the
// changed paths against the head commit, and the changed regions of one file.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/result.h"
#include "internal/platform/root.h"
#include "internal/project/reading/context_match.h"
#include "internal/project/snapshot.h"

namespace tavix::project {

// One changed region in the file's current lines.
struct lineChange {
  int start = 0;         // 1-based first line
  int end = 0;           // last line, inclusive; start - 1 when nothing remains there
  bool removal = false;  // lines were only removed here
  bool operator==(const lineChange&) const = default;
};

// The changed paths below the opened folder, with the head commit they are compared against.
struct gitChangeScope {
  std::string head;    // empty in a repository without commits
  std::string prefix;  // the folder inside the repository, with a final "/"
  std::vector<std::string> paths;  // relative to the folder, sorted

  // path → blob id in the head commit (empty for an entry that is not a regular file); paths
  // missing from the map do not exist in the head commit.
  Result<std::map<std::string, std::string>> committedEntries(
      const Context& ctx, const std::string& folder, const std::vector<std::string>& paths) const;
};

Result<gitChangeScope> localGitChanges(const Context& ctx, const platform::Root& root);

// Lines for comparison: CR LF becomes LF, each line keeps its line feed.
std::vector<std::string> gitTextLines(std::string_view text);

std::vector<lineChange> gitLineChanges(std::string_view old_text, std::string_view new_text);

// The range shown for one region; an empty match (path empty) when none could be cut. Sets
// cut_short when the range had to be shortened.
ContextMatch changedExcerpt(const lineChange& region, const Snapshot& file, bool& cut_short);

}  // namespace tavix::project
