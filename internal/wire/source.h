// The Source record: a project file, or a line range of one, as given to the model.
#pragma once

#include <cstdint>
#include <string>

#include "internal/base/json.h"
#include "internal/base/result.h"

namespace tavix::wire {

struct Source {
  std::string path;     // project-relative, "/" separators
  std::string content;  // the whole file, or only the selected lines when a range is set
  int64_t start_line = 0;  // 1-based; 0 for a whole file
  int64_t end_line = 0;    // inclusive; 0 for a whole file

  bool HasRange() const { return start_line != 0 || end_line != 0; }
  bool operator==(const Source&) const = default;
};

// {"path", "content", "startLine", "endLine"}; the line numbers are left out when 0.
Json ToJson(const Source& source);
Status FromJson(const Json& json, Source& source);

}  // namespace tavix::wire
