/*
 * Checks the paths of files an edit is to create, first by their text and then against the project
 * folder. NewTargets normalises the slashes and passes the whole list to ValidateNewPaths. It then
 * calls checkMissing for each path, which first calls checkParents. The first failure ends the
 * call.
 */
#include "internal/project/new_paths.h"

#include <unordered_set>

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/platform/file.h"
#include "internal/project/limits.h"
#include "internal/project/paths.h"
#include "internal/project/snapshot.h"

namespace tavix::project {
namespace {

bool FitsNewFile(std::string_view path) {
  if (path.size() > kMaxNewPathBytes || !ApprovedPath(path)) return false;
  // These characters are refused in new names on top of whatever ApprovedPath already refuses.
  if (path.find_first_of("<>\"|?*") != std::string_view::npos) return false;
  for (size_t i = 0; i < path.size();) {
    // Steps one UTF-8 sequence at a time so that bidirectional controls are caught. ApprovedPath
    // has already checked the encoding.
    auto [rune, size] = DecodeRune(path.substr(i));
    if (IsBidiControl(rune)) return false;
    i += size;
  }
  return true;
}

}  // namespace

Status ValidateNewPaths(const std::vector<std::string>& paths) {
  if (paths.size() > kMaxNewFiles) return Errorf("name at most %d new files", kMaxNewFiles);
  for (const std::string& path : paths) {
    if (!FitsNewFile(path)) return Errorf("invalid relative path for a new file: %q", path);
  }
  std::unordered_set<std::string> seen;
  for (const std::string& path : paths) {
    // Lower-casing makes A.txt and a.txt count as the same name.
    if (!seen.insert(ToLower(path)).second) {
      return Errorf("new file path listed more than once: %q", path);
    }
  }
  return OkStatus();
}

Result<std::vector<std::string>> NewTargets(const platform::Root& root,
                                            const std::vector<std::string>& paths) {
  std::vector<std::string> normal;
  normal.reserve(paths.size());
  for (const std::string& path : paths) normal.push_back(NormalizeSlashPath(path));
  // An empty list skips validation and every file-system check.
  if (normal.empty()) return normal;
  TAVIX_RETURN_IF_ERROR(ValidateNewPaths(normal));
  for (const std::string& path : normal) TAVIX_RETURN_IF_ERROR(checkMissing(root, path));
  return normal;
}

Status checkMissing(const platform::Root& root, std::string_view path) {
  TAVIX_RETURN_IF_ERROR(checkParents(root, path));
  // Links are not followed on the last element either. Only a missing path passes; any other Lstat
  // error is returned as it is.
  Result<platform::FileInfo> info = root.Lstat(path, kNoLinks);
  if (!info.ok()) {
    if (platform::IsNotExist(info.error())) return OkStatus();
    return info.error();
  }
  return Errorf("%q already exists. Select it as an existing file to edit", path);
}

Status checkParents(const platform::Root& root, std::string_view path) {
  std::string_view parent = path;
  while (true) {
    // Walks up one slash at a time: for a/b/c.txt it checks a/b and then a. A bare name has no
    // parent to check.
    size_t slash = parent.rfind('/');
    if (slash == std::string_view::npos) return OkStatus();
    parent = parent.substr(0, slash);
    Result<platform::FileInfo> info = root.Lstat(parent, kNoLinks);
    if (!info.ok() || !info->IsDir() || info->IsSymlink()) {
      return Errorf("%q needs an existing regular parent directory", path);
    }
  }
}

Result<std::string> CanonicalRoot(const platform::Root& root) { return root.Canonical(); }

}  // namespace tavix::project
