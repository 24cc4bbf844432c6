/*
 * Reads project files beneath a platform::Root for sharing, either whole or as a range of lines.
 * openProjectSource first tries one direct open of a regular file. When that fails, it walks the
 * path and its parents with Lstat to refuse links and non-directories, then opens without
 * following links. readSource reads through it under a byte limit and checks the text; a
 * "path:START-END" selection reads the whole file under kMaxCompareBytes and cuts it with
 * Snapshot::excerpt, which checks the piece with ValidateSource. Gather and AroundMatch combine
 * these for requests and search hits.
 */
#include "internal/project/snapshot.h"

#include <algorithm>
#include <charconv>
#include <unordered_map>

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/project/limits.h"
#include "internal/project/paths.h"

namespace tavix::project {
namespace {

Error NotRegularUnderRoot(std::string_view path) {
  return Errorf("path must be a regular file under the working directory: %q", path);
}

Error NotPlainText(std::string_view path, size_t limit) {
  return Errorf("%q must contain UTF-8 text and be at most %d bytes", path, limit);
}

Error SelectionSyntax() {
  return Error("use path:START-END to select up to 160 inclusive lines");
}

// The path and each parent up to the root, nearest first, e.g. "a/b/c", "a/b", "a".
std::vector<std::string_view> SelfAndParents(std::string_view path) {
  std::vector<std::string_view> out;
  while (!path.empty()) {
    out.push_back(path);
    size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) break;
    path = path.substr(0, slash);
  }
  return out;
}

// Accepts one optional leading '+' and then digits only, so a '-' that from_chars would take is
// refused; an out-of-range value fails through ec. Example: "+12" gives 12, while "" and "-3"
// fail.
bool ParseLineNumber(std::string_view text, int& out) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && ptr == text.data() + text.size();
}

}  // namespace

Result<OpenSource> openProjectSource(const platform::Root& root, std::string_view path,
                                     VerifiedDirs* verified) {
  if (!ApprovedPath(path)) return Errorf("cannot share path %q", path);
  // The usual case, a regular file reached through real directories, in one lookup and one open.
  // Whatever else the name is, the checks below find it again and word the refusal.
  Result<platform::Root::OpenedFile> regular =
      root.OpenRegular(path, verified ? &verified->folder : nullptr);
  if (regular.ok()) return OpenSource{std::move(regular->file), std::move(regular->info)};
  bool self = true;
  std::vector<std::string_view> checked;
  for (std::string_view name : SelfAndParents(path)) {
    // A parent already in verified ends the walk. Names are added only after a whole walk passes,
    // so every parent above it was checked when it was added.
    if (!self && verified && verified->names.count(std::string(name))) break;
    platform::FileInfo info = TAVIX_TRY(root.Lstat(name));
    if (info.IsSymlink()) return NotRegularUnderRoot(path);
    if (self ? !info.IsRegular() : !info.IsDir()) return NotRegularUnderRoot(path);
    if (!self) checked.push_back(name);
    self = false;
  }
  if (verified) {
    for (std::string_view dir : checked) verified->names.emplace(dir);
  }
  // The checks above give the refusal its message; opening without links is what keeps a link
  // swapped in since then from being followed.
  platform::File file = TAVIX_TRY(root.OpenRead(path, kNoLinks));
  Result<platform::FileInfo> info = file.Stat();
  // The opened file is checked again, since the entry can change between the Lstat walk and the
  // open; it is closed before refusing.
  if (!info.ok() || !info->IsRegular()) {
    (void)file.Close();
    return Errorf("could not open regular file %q", path);
  }
  return OpenSource{std::move(file), std::move(*info)};
}

Result<Snapshot> readSource(const platform::Root& root, std::string_view path, size_t limit) {
  OpenSource open = TAVIX_TRY(openProjectSource(root, path));
  Result<std::string> text = open.file.ReadUpTo(limit);
  (void)open.file.Close();
  if (!text.ok()) return text.error();
  if (text->size() > limit || !validContent(*text)) return NotPlainText(path, limit);
  Snapshot snapshot;
  snapshot.path = std::string(path);
  snapshot.content = std::move(*text);
  snapshot.mode = open.info.perm;
  return snapshot;
}

Status ValidateSource(const wire::Source& source) {
  if (!ApprovedPath(source.path)) return Errorf("cannot share path %q", source.path);
  if (source.content.size() > kMaxSourceBytes || !validContent(source.content)) {
    return NotPlainText(source.path, kMaxSourceBytes);
  }
  if (!source.HasRange()) return OkStatus();
  const int start = source.startLine;
  const int end = source.endLine;
  // Example: startLine 10 and endLine 12 need content of exactly 3 lines by lineCount, and the
  // span must stay under kMaxExcerptLines.
  bool valid = start > 0 && end >= start && end - start < kMaxExcerptLines &&
               lineCount(source.content) == end - start + 1 &&
               source.content.size() <= kMaxExcerptBytes;
  if (!valid) return Errorf("%q has invalid source line coordinates", source.path);
  return OkStatus();
}

// Example: "a\nb" and "a\nb\n" both count 2, and the empty text counts 0.
int lineCount(std::string_view text) {
  if (text.empty()) return 0;
  int count = static_cast<int>(std::count(text.begin(), text.end(), '\n'));
  if (text.back() != '\n') ++count;
  return count;
}

Result<Snapshot> Snapshot::excerpt(int first_line, int last_line) const {
  if (first_line < 1 || last_line < first_line) {
    return Errorf("%q has invalid source line coordinates", path);
  }
  std::string_view text = content;
  size_t offset = 0;
  size_t first = 0;
  for (int line = 1; offset < text.size(); ++line) {
    size_t feed = text.find('\n', offset);
    size_t next = feed == std::string_view::npos ? text.size() : feed + 1;
    if (line == first_line) first = offset;
    if (line == last_line) {
      Snapshot out;
      out.path = path;
      out.content = std::string(text.substr(first, next - first));
      out.startLine = first_line;
      out.endLine = last_line;
      out.mode = mode;
      out.whole = content;
      out.start = first;
      out.end = next;
      TAVIX_RETURN_IF_ERROR(ValidateSource(out));
      return out;
    }
    offset = next;
  }
  return Errorf("%q does not contain lines %d\u2013%d", path, first_line, last_line);
}

Result<fileSelection> parseSelection(std::string_view selection) {
  // Slashes are normalized before the colon is sought, and the path ends at the first colon;
  // without one, the whole file is selected with start and end 0.
  std::string normal = NormalizeSlashPath(selection);
  size_t colon = normal.find(':');
  if (colon == std::string::npos) return fileSelection{normal, 0, 0};
  std::string_view range = std::string_view(normal).substr(colon + 1);
  size_t hyphen = range.find('-');
  if (hyphen == std::string_view::npos) return SelectionSyntax();
  int start = 0;
  int end = 0;
  if (!ParseLineNumber(range.substr(0, hyphen), start) ||
      !ParseLineNumber(range.substr(hyphen + 1), end)) {
    return SelectionSyntax();
  }
  if (start <= 0 || end < start || end - start >= kMaxExcerptLines) return SelectionSyntax();
  return fileSelection{normal.substr(0, colon), start, end};
}

std::string SelectionPath(std::string_view selection) {
  std::string normal = NormalizeSlashPath(selection);
  size_t colon = normal.find(':');
  if (colon != std::string::npos) normal.resize(colon);
  return normal;
}

Result<Snapshot> fileSelection::read(const platform::Root& root) const {
  if (start == 0 && end == 0) return readSource(root, path, kMaxSourceBytes);
  // A range reads the whole file under kMaxCompareBytes; the size limit for the piece comes from
  // ValidateSource inside excerpt.
  Snapshot whole = TAVIX_TRY(readSource(root, path, kMaxCompareBytes));
  return whole.excerpt(start, end);
}

Result<Snapshot> ReadSelection(const platform::Root& root, std::string_view selection) {
  fileSelection parsed = TAVIX_TRY(parseSelection(selection));
  return parsed.read(root);
}

Result<std::vector<Snapshot>> Gather(const platform::Root& root,
                                     const std::vector<std::string>& selections) {
  struct Seen {
    int start, end;
  };
  std::unordered_map<std::string, Seen> seen;
  std::vector<Snapshot> out;
  for (const std::string& selection : selections) {
    fileSelection parsed = TAVIX_TRY(parseSelection(selection));
    // Paths equal apart from letter case count as one file; an identical repeat is skipped, and a
    // different range for the same file is refused.
    std::string key = ToLower(parsed.path);
    auto it = seen.find(key);
    if (it != seen.end()) {
      if (it->second.start == parsed.start && it->second.end == parsed.end) continue;
      return Errorf("choose one selection for %q", parsed.path);
    }
    if (seen.size() >= kMaxSelectedFiles) return Error("select at most eight files");
    out.push_back(TAVIX_TRY(parsed.read(root)));
    seen.emplace(std::move(key), Seen{parsed.start, parsed.end});
  }
  return out;
}

Result<wire::Source> AroundMatch(const platform::Root& root, std::string_view path, int line) {
  Snapshot file = TAVIX_TRY(readSource(root, path, kMaxCompareBytes));
  int count = lineCount(file.content);
  // The file is read afresh, so a hit may now lie past its end.
  if (line < 1 || line > count) {
    return Error("the matched line is no longer present. Run search again");
  }
  Result<Snapshot> around = file.excerpt(std::max(line - 6, 1), std::min(line + 6, count));
  if (!around.ok()) around = file.excerpt(line, line);
  if (!around.ok()) return around.error();
  return wire::Source(around->source());
}

}  // namespace tavix::project
