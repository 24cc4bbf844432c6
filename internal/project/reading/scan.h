// The source scan: one bounded walk over the project's text files, preferring Git's list of
// tracked and unignored files and walking the folder otherwise.
#pragma once

#include <functional>
#include <map>
#include <memory>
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

// Work on one file that needs nothing but its path and text, done for every file read
// completely as plain text. The scan may run it ahead on its read-ahead threads, several files
// at once and possibly for files the scan never hands over, so it must be safe to call from any
// thread and change nothing shared. It gets the scan's context.
using ScanPrepare = std::function<std::shared_ptr<const void>(
    const Context& scan_ctx, const std::string& path, std::string_view text)>;

// A visitor that also receives what prepare made of the file: null when the file was not read
// completely as plain text.
using PreparedScanVisitor =
    std::function<bool(const Context& scan_ctx, const std::string& path, std::string_view text,
                       bool read, const std::shared_ptr<const void>& prepared)>;

// The same scan, with each file's work prepared ahead in parallel; the visitor is still called
// on the caller's thread, one file at a time, in the scan's order, and every limit is counted
// there exactly as scanSources counts it.
Result<bool> scanSourcesPrepared(const Context& ctx, const platform::Root& root,
                                 const NamedPaths& named, const ScanPrepare& prepare,
                                 const PreparedScanVisitor& visitor);

}  // namespace tavix::project
