/*
 * Finds the AGENTS.md instruction files that apply to a set of selected and new file paths, and
 * checks any such set. RepositoryGuidance parses and approves each path, then walks up its
 * folders. It adds the root file and each enclosing folder's file once, with case ignored, and
 * orders them outer folders first. Each candidate is read within the byte limit, and absent or
 * blank files are skipped. The result must pass ValidateRepositoryGuidance, which enforces the
 * count, the exact name, uniqueness, plain text and the total size.
 */
#include "internal/project/reading/guidance.h"

#include <algorithm>
#include <unordered_set>

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/project/new_paths.h"
#include "internal/project/paths.h"
#include "internal/project/snapshot.h"

namespace tavix::project {
namespace {

constexpr std::string_view kGuidanceName = "AGENTS.md";

}  // namespace

Result<std::vector<wire::Source>> RepositoryGuidance(const platform::Root& root,
                                                     const std::vector<std::string>& selections,
                                                     const std::vector<std::string>& new_paths) {
  // This is checked before any selection is parsed, so a ninth selection fails even when the set
  // of files would be smaller.
  if (selections.size() > 8) return Error("select at most eight files");
  TAVIX_RETURN_IF_ERROR(ValidateNewPaths(new_paths));

  // The root file is always a candidate, so it is read even with no paths at all.
  std::vector<std::string> candidates{std::string(kGuidanceName)};
  std::unordered_set<std::string> seen{ToLower(kGuidanceName)};
  std::vector<std::string> paths;
  for (const std::string& selection : selections) {
    // parseSelection drops a line range, so "web/src/app.ts:10-20" contributes "web/src/app.ts".
    paths.push_back(TAVIX_TRY(parseSelection(selection)).path);
  }
  for (const std::string& path : new_paths) {
    paths.push_back(TAVIX_TRY(parseSelection(path)).path);
  }
  for (const std::string& path : paths) {
    if (!ApprovedPath(path)) return Errorf("cannot use repository instructions for %q", path);
    std::string_view dir = path;
    // For "web/src/app.ts" this yields "web/src/AGENTS.md", then "web/AGENTS.md", and stops once
    // no "/" is left. The root file comes from the seed.
    while (true) {
      size_t slash = dir.rfind('/');
      if (slash == std::string_view::npos) break;
      dir = dir.substr(0, slash);
      std::string candidate = std::string(dir) + "/" + std::string(kGuidanceName);
      // Compared in lower case, so a folder that ignores case never yields one file twice.
      if (seen.insert(ToLower(candidate)).second) candidates.push_back(std::move(candidate));
    }
  }
  // Outer folders first: broader instructions come before those nearer the selected files.
  std::stable_sort(candidates.begin(), candidates.end(), [](const std::string& a, const std::string& b) {
    // Depth is the count of "/". Ties sort by byte order, giving "AGENTS.md", then
    // "api/AGENTS.md", then "web/AGENTS.md".
    auto depth = [](const std::string& p) { return std::count(p.begin(), p.end(), '/'); };
    if (depth(a) != depth(b)) return depth(a) < depth(b);
    return a < b;
  });

  std::vector<wire::Source> out;
  for (const std::string& candidate : candidates) {
    // No one file may pass the total, so a larger one is refused without being read whole.
    Result<Snapshot> file = readSource(root, candidate, kMaxGuidanceBytes);
    if (!file.ok()) {
      // Only a missing file is skipped. Any other failure, such as a link or a file over the
      // limit, ends the whole call.
      if (platform::IsNotExist(file.error())) continue;
      return file.error();
    }
    if (TrimSpace(file->content).empty()) continue;
    out.push_back(wire::Source{candidate, std::move(file->content), 0, 0});
  }
  // The count and the total size can only be known after reading, for example the root file plus
  // eight folder files makes nine.
  TAVIX_RETURN_IF_ERROR(ValidateRepositoryGuidance(out));
  return out;
}

Status ValidateRepositoryGuidance(const std::vector<wire::Source>& sources) {
  if (sources.size() > kMaxGuidanceFiles) return Error("use at most eight AGENTS.md files");
  std::unordered_set<std::string> seen;
  size_t total = 0;
  for (const wire::Source& source : sources) {
    // The name must match "AGENTS.md" exactly in case. Duplicates are found in lower case, and a
    // line range is refused.
    bool valid = ApprovedPath(source.path) && BaseName(source.path) == kGuidanceName &&
                 !source.HasRange() && seen.insert(ToLower(source.path)).second &&
                 validContent(source.content);
    if (!valid) return Error("provide unique AGENTS.md text files with project-relative paths");
    total += source.content.size();
  }
  // Three files of 1,500 bytes pass one by one, but 4,500 in total is refused.
  if (total > kMaxGuidanceBytes) {
    return Error("AGENTS.md files may contain up to 4,000 UTF-8 bytes in total");
  }
  return OkStatus();
}

}  // namespace tavix::project
