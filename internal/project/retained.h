// Identity-sensitive reads: the file object behind a name, not only its text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/base/result.h"
#include "internal/platform/root.h"

namespace tavix::project {

struct RetainedFile {
  std::string text;
  uint32_t mode = 0;     // permission bits
  std::string identity;  // volume, file index and modification time of the open file
};

// Reads a regular file (not through a link, under real parent folders) of at most 524,288
// bytes, making sure the file opened is the one looked up.
Result<RetainedFile> readRetainedFile(const platform::Root& root, std::string_view name);

// True when both names can be looked up, are regular files and are the same file object.
bool sameRegularFile(const platform::Root& root, std::string_view a, std::string_view b);

}  // namespace tavix::project
