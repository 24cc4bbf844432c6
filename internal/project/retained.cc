// Reading retained files.
#include "internal/project/retained.h"

#include "internal/platform/file.h"
#include "internal/project/limits.h"
#include "internal/project/new_paths.h"
#include "internal/project/paths.h"
#include "internal/project/snapshot.h"

namespace tavix::project {

// Looks the name up without following links, then opens it and compares the open handle's stat
// with that lookup, so a name swapped for another file between the two steps is refused instead of
// read.
Result<RetainedFile> readRetainedFile(const platform::Root& root, std::string_view name) {
  TAVIX_RETURN_IF_ERROR(checkParents(root, std::string(name)));
  platform::FileInfo looked_up = TAVIX_TRY(root.Lstat(name, kNoLinks));
  if (!looked_up.IsRegular()) return Error("undo requires a regular file");
  platform::File file = TAVIX_TRY(root.OpenRead(name, kNoLinks));
  auto opened = file.Stat();
  if (!opened.ok() || !opened->IsRegular() || !platform::SameFile(looked_up, *opened))
    return Error("undo target changed while reading");
  // Any text longer than kMaxCompareBytes is treated the same as a failed read.
  auto text = file.ReadUpTo(kMaxCompareBytes);
  if (!text.ok() || text->size() > kMaxCompareBytes) return Error("could not read the retained file");
  RetainedFile retained;
  retained.text = std::move(text).value();
  // Mode and identity come from the stat of the opened handle, not from the earlier lookup.
  retained.mode = opened->perm;
  retained.identity = platform::FileIdentity(*opened);
  return retained;
}

// Neither lookup follows links; a failed lookup or a non-regular file gives false, never an error.
bool sameRegularFile(const platform::Root& root, std::string_view a, std::string_view b) {
  auto first = root.Lstat(a, kNoLinks);
  auto second = root.Lstat(b, kNoLinks);
  return first.ok() && second.ok() && first->IsRegular() && second->IsRegular() &&
         platform::SameFile(*first, *second);
}

}  // namespace tavix::project
