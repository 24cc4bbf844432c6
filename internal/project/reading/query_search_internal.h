// The steps of the model-query search, shared with its tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/context.h"
#include "internal/project/reading/context_match.h"
#include "internal/project/reading/scan.h"

namespace tavix::project {

// Each of the first eight queries owns one bit of a candidate's terms.
inline constexpr size_t kMaxQueryBits = 8;

// The queries as they are compared: lower case, a named path without its leading "./".
struct preparedQueries {
  std::vector<std::string> forms;  // one per query, in order
  NamedPaths named;                // queries that name a path the scan may read
};

preparedQueries prepareQueries(const std::vector<std::string>& queries);

// One file's best line for the queries; score 0 when the file does not qualify.
struct queryCandidate {
  ContextMatch match;
  uint8_t terms = 0;  // bit i: query i matched the path or the chosen line
  int score = 0;
};

queryCandidate rankQueryMatches(const Context& scan_ctx, const std::string& path,
                                std::string_view text, bool read,
                                const std::vector<std::string>& queries,
                                const preparedQueries& prepared);

}  // namespace tavix::project
