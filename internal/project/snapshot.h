// Snapshots: project files and line ranges read beneath the root without following links, and the
// selection syntax "path" or "path:START-END".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "internal/base/result.h"
#include "internal/platform/file.h"
#include "internal/platform/root.h"
#include "internal/wire/source.h"

namespace tavix::project {

// One project file, or one line range of it, as read. A value: copied, never shared for writing.
struct Snapshot : wire::Source {
  uint32_t mode = 0;   // permission bits when read; 0600 for a file an edit creates
  std::string whole;   // for a range: the whole file text the content was cut from
  size_t start = 0;    // for a range: content == whole.substr(start, end - start)
  size_t end = 0;

  const wire::Source& source() const { return *this; }

  // The inclusive 1-based lines start..end of a whole-file snapshot, checked as a shared source.
  Result<Snapshot> excerpt(int first_line, int last_line) const;
};

struct OpenSource {
  platform::File file;
  platform::FileInfo info;
};

// Every project name is looked up, opened, created, renamed and removed without following any
// link on the way, so that a link swapped in after a check can never redirect the call.
inline constexpr platform::Root::Links kNoLinks = platform::Root::Links::kNone;

// What one scan keeps between the files it opens, so that a scan over thousands of files looks
// each folder up once: the parent directories already found to be real directories, and the
// folder the last file was looked up in.
struct VerifiedDirs {
  std::unordered_set<std::string> names;
  platform::Root::LookupFolder folder;
};

// Opens an approved regular file; no entry on the way to it may be a link, and nothing but a
// regular file is opened. With verified, the parents found in it are not looked up again, and
// the parents checked are added to it.
Result<OpenSource> openProjectSource(const platform::Root& root, std::string_view path,
                                     VerifiedDirs* verified = nullptr);

// Reads a whole file of at most limit bytes of plain text.
Result<Snapshot> readSource(const platform::Root& root, std::string_view path, size_t limit);

// Checks a Source about to be sent to the model or compared: approved path, size, plain text
// and consistent line coordinates.
Status ValidateSource(const wire::Source& source);

// Number of lines: line feeds, plus one for a non-empty last line without one.
int lineCount(std::string_view text);

// A parsed selection; start and end are 0 for the whole file.
struct fileSelection {
  std::string path;
  int start = 0;
  int end = 0;

  Result<Snapshot> read(const platform::Root& root) const;
};

Result<fileSelection> parseSelection(std::string_view selection);

// The path part of a selection; never fails.
std::string SelectionPath(std::string_view selection);

Result<Snapshot> ReadSelection(const platform::Root& root, std::string_view selection);

// Reads the selections of one request: one snapshot per file, in order of first appearance.
Result<std::vector<Snapshot>> Gather(const platform::Root& root,
                                     const std::vector<std::string>& selections);

// Up to six lines either side of a search hit.
Result<wire::Source> AroundMatch(const platform::Root& root, std::string_view path, int line);

}  // namespace tavix::project
