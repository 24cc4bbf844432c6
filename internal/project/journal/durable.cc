// Counted flushes.
#include "internal/project/journal/durable.h"

#include <atomic>

namespace tavix::project {
namespace {
// Relaxed ordering is enough because the counter orders nothing else; it only feeds
// DurableFlushCount.
std::atomic<uint64_t> flushes{0};
}  // namespace

Status flushFile(platform::File& file) {
  flushes.fetch_add(1, std::memory_order_relaxed);
  return file.Sync();
}

Status syncFolder(const platform::Root& root, std::string_view dir) {
  flushes.fetch_add(1, std::memory_order_relaxed);
  return root.SyncDir(dir, platform::Root::Links::kNone);
}

uint64_t DurableFlushCount() { return flushes.load(std::memory_order_relaxed); }

// For "src/b.sh" this gives "src"; for "a.txt", which has no slash, it gives ".".
std::string_view ParentFolder(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view(".") : path.substr(0, slash);
}

}  // namespace tavix::project
