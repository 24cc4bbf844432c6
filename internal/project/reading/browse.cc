/*
 * Lists one project directory for the explorer: the directory is checked, opened and read up to
 * one entry past the cap, then each entry is filtered by path approval, kind and skipped-folder
 * name, sorted with folders first by lower-cased name, and each file gets its size from a separate
 * Lstat. ToJson turns the result into the explorer's JSON, leaving out a size that is unknown.
 */
#include "internal/project/reading/browse.h"

#include <algorithm>

#include "internal/base/text.h"
#include "internal/project/paths.h"
#include "internal/project/snapshot.h"

namespace tavix::project {

Result<Directory> Browse(const platform::Root& root, const std::string& dir) {
  // ApprovedPath refuses ".", so the project root is let through here by name.
  if (dir != "." && !ApprovedPath(dir)) {
    return Error("directory is outside the project or protected");
  }
  platform::File handle = TAVIX_TRY(root.OpenRead(dir, kNoLinks));
  // Asking for one more than the cap tells whether the directory holds more: 1,501 entries set
  // capped and keep 1,500.
  Result<std::vector<platform::DirEntry>> listed = handle.ReadDir(kMaxListedEntries + 1);
  (void)handle.Close();
  if (!listed.ok()) return listed.error();

  Directory out;
  out.path = dir;
  out.capped = listed->size() > kMaxListedEntries;
  if (out.capped) listed->resize(kMaxListedEntries);
  struct Kept {
    Entry entry;
    std::string key;
  };
  std::vector<Kept> kept;
  for (platform::DirEntry& item : *listed) {
    std::string path = JoinPath(dir, item.name);
    if (!ApprovedPath(path)) continue;
    if (!item.IsDir() && item.type != 0) continue;  // links, pipes, sockets, devices
    if (item.IsDir() && IsSkippedFolderName(item.name)) continue;
    std::string key = ToLower(item.name);
    kept.push_back({Entry{std::move(item.name), std::move(path), item.IsDir()}, std::move(key)});
  }
  // Folders sort before files, then by lower-cased name; stable_sort keeps listing order for names
  // equal without case.
  std::stable_sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) {
    if (a.entry.dir != b.entry.dir) return a.entry.dir;
    return a.key < b.key;
  });
  out.entries.reserve(kept.size());
  for (Kept& k : kept) {
    // A file that vanished or changed kind since the listing keeps no size; it stays listed, and
    // whoever opens it learns why it cannot be read.
    if (!k.entry.dir) {
      Result<platform::FileInfo> info = root.Lstat(k.entry.path, kNoLinks);
      if (info.ok() && info->IsRegular()) k.entry.size = info->size;
    }
    out.entries.push_back(std::move(k.entry));
  }
  return out;
}

Json ToJson(const Entry& entry) {
  Json out{{"name", entry.name}, {"path", entry.path}, {"dir", entry.dir}};
  if (entry.size >= 0) out["size"] = entry.size;
  return out;
}

Json ToJson(const Directory& directory) {
  Json entries = Json::array();
  for (const Entry& entry : directory.entries) entries.push_back(ToJson(entry));
  return Json{{"path", directory.path}, {"entries", std::move(entries)}, {"capped", directory.capped}};
}

}  // namespace tavix::project
