// Resolving the links in a path with the C library.
#include "internal/platform/resolve_links.h"

#include <stdlib.h>

#include <cerrno>
#include <memory>

#include "internal/platform/sys_linux.h"

namespace tavix::platform {

Result<std::string> ResolveLinks(const std::string& path) {
  std::unique_ptr<char, decltype(&free)> resolved(realpath(path.c_str(), nullptr), &free);
  if (!resolved) return sys::PathErr("lstat", path, errno);
  return std::string(resolved.get());
}

}  // namespace tavix::platform
