// Slash paths and temporary names.
#include "internal/platform/path_names.h"

#include <vector>

#include "internal/base/crypto.h"

namespace tavix::platform::sys {

// 8 random bytes give 16 hex digits; a failure to get them is passed on.
Result<std::string> RandomSuffix() {
  auto bytes = RandomBytes(8);
  if (!bytes.ok()) return bytes.error();
  return HexEncode(*bytes);
}

std::pair<std::string, std::string> SplitParent(std::string_view path) {
  size_t slash = path.rfind('/');
  // A name without a slash has an empty parent: "c" gives {"", "c"}.
  if (slash == std::string_view::npos) return {"", std::string(path)};
  std::string_view parent = path.substr(0, slash);
  // Keep "/" for a name directly under the file-system root, and drop doubled slashes.
  while (parent.size() > 1 && parent.back() == '/') parent.remove_suffix(1);
  // "/x" gives {"/", "x"}; "a//b" gives {"a", "b"}.
  if (parent.empty()) parent = "/";
  return {std::string(parent), std::string(path.substr(slash + 1))};
}

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view elem = path.substr(i, j - i);
    i = j + 1;
    if (elem.empty() || elem == ".") continue;
    if (elem == "..") {
      // ".." removes a real element before it; above the root it is dropped ("/../a" gives "/a"),
      // while a relative path keeps it ("../../a" stays as it is).
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(elem);
      }
      continue;
    }
    parts.push_back(elem);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  // A relative path that cancels out, such as "a/..", becomes ".".
  if (out.empty()) return ".";
  return out;
}

}  // namespace tavix::platform::sys
