// The source scan: one bounded walk over the project's text files, preferring Git's list of
// tracked and unignored files and walking the folder otherwise.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "internal/base/context.h"
#include "internal/base/result.h"
#include "internal/platform/root.h"

namespace tavix::project {

inline constexpr auto kScanTimeout = std::chrono::seconds(8);
inline constexpr size_t kMaxScanNames = 12000;
inline constexpr size_t kMaxScanBytes = 64 << 20;
inline constexpr size_t kMaxScanFileBytes = 512 << 10;

// Called once per file the scan opened: the scan's context, the project-relative path, the
// text (empty unless read) and whether the text was read completely and is plain text. Returns
// false to stop the scan.
using ScanVisitor = std::function<bool(const Context& scan_ctx, const std::string& path,
                                       std::string_view text, bool read)>;

// Lower-case path → path as written: files the user named, read before any limit can cut them.
using NamedPaths = std::map<std::string, std::string>;

// True when the scan may read the path: approved, plain text, and no element is a skipped folder.
bool searchPath(std::string_view path);

// Runs the scan; returns whether it stopped early (a limit, the deadline, or the visitor).
Result<bool> scanSources(const Context& ctx, const platform::Root& root, const NamedPaths& named,
                         const ScanVisitor& visitor);

}  // namespace tavix::project
