// One directory of the project as the explorer shows it: approved entries, directories first.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "internal/base/json.h"
#include "internal/base/result.h"
#include "internal/platform/root.h"

namespace tavix::project {

inline constexpr size_t kMaxListedEntries = 1500;

struct Entry {
  std::string name;  // as the file system reports it
  std::string path;  // project-relative, cleaned
  bool dir = false;
  // A file's size in bytes when the listing could look it up, -1 otherwise (and for folders):
  // the explorer marks the files too large to be taken whole.
  int64_t size = -1;
};

struct Directory {
  std::string path;  // as the caller passed it ("." for the root)
  std::vector<Entry> entries;
  bool capped = false;  // more than 1,500 entries: only the first 1,500 were examined
};

Result<Directory> Browse(const platform::Root& root, const std::string& dir);

Json ToJson(const Entry& entry);
Json ToJson(const Directory& directory);

}  // namespace tavix::project
