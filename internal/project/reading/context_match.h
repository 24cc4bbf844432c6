// Suggested line ranges: the records that context ranking, import following, model-query search
// and Git changed lines all return.
#pragma once

#include <string>
#include <vector>

#include "internal/base/json.h"
#include "internal/project/reading/search.h"

namespace tavix::project {

// One suggested range; every range fits the selection limits, so the page can select it.
struct ContextMatch : SearchMatch {
  int startLine = 0;
  int endLine = 0;
  std::vector<std::string> terms;  // the task's terms the range and its path contain
  std::string importedBy;          // for a followed import: the importing file
  std::string symbol;              // for a followed import: the imported name
  std::string change;              // "Changed lines" or "Near removed lines"
};

struct ContextResult {
  std::vector<ContextMatch> matches;
  bool limited = false;
  std::vector<std::string> queries;  // search terms a model proposed
};

Json ToJson(const ContextMatch& match);
Json ToJson(const ContextResult& result);

// The snippet of an anchor line that has no hit position: the trimmed line, cut to its first
// 180 characters followed by "…".
std::string HeadSnippet(std::string_view line);

}  // namespace tavix::project
