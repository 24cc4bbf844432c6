// The Source record: a project file, or a line range of one, as given to the model.
#pragma once

#include <string>

#include "internal/base/json.h"
#include "internal/base/json_codec.h"
#include "internal/base/result.h"

namespace tavix::wire {

struct Source {
  std::string path;     // project-relative, "/" separators
  std::string content;  // the whole file, or only the selected lines when a range is set
  int startLine = 0;    // 1-based; 0 for a whole file
  int endLine = 0;      // inclusive; 0 for a whole file

  bool HasRange() const { return startLine != 0 || endLine != 0; }
  bool operator==(const Source&) const = default;
};

// {"path", "content", "startLine", "endLine"}; the line numbers are left out when 0.
Json ToJson(const Source& source);
Status FromJson(const Json& value, Source& out, JsonRead read = JsonRead::kLenient);

}  // namespace tavix::wire
