// "Search project": a piece of text in file names and contents, case-insensitively.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/json.h"
#include "internal/base/result.h"
#include "internal/platform/root.h"

namespace tavix::project {

inline constexpr size_t kMaxSearchHits = 100;
inline constexpr size_t kMaxQueryBytes = 200;

struct SearchMatch {
  std::string path;
  int line = 0;             // 1-based; 0 for a hit on the path
  std::string snippet;      // the trimmed hit line, shortened; empty for a path hit
  bool selectable = false;  // plain text of at most 24,576 bytes: can be taken whole
};

struct SearchResult {
  std::vector<SearchMatch> matches;
  bool limited = false;  // the search stopped before looking at every file
};

Result<SearchResult> Search(const Context& ctx, const platform::Root& root, std::string_view query);

// The trimmed line itself when it has at most 180 characters; otherwise 180 characters placed
// 35 before the character position `at` (kept inside the line), with "…" where it was cut.
std::string Snippet(std::string_view trimmed_line, size_t at);

// Lower-cases by simple case mapping, with a fast path for ASCII.
std::string LowerText(std::string_view text);

Json ToJson(const SearchMatch& match);
Json ToJson(const SearchResult& result);

}  // namespace tavix::project
