// Read-only references and test feedback.
#include "internal/project/edits/references.h"

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/project/limits.h"
#include "internal/project/new_paths.h"
#include "internal/project/paths.h"

namespace tavix::project {
namespace {

// Paths compare case-insensitively through ToLower, so "Src/A.go" and "src/a.go" count as the same
// file in every role check below.
bool SameKey(const std::string& a, const std::string& b) { return ToLower(a) == ToLower(b); }

// Copies the path, text and line range into the wire form, so editable snapshots and gathered
// references go through the same validator.
wire::Source SourceOf(const Snapshot& snapshot) {
  wire::Source source;
  source.path = snapshot.path;
  source.content = snapshot.content;
  source.startLine = snapshot.startLine;
  source.endLine = snapshot.endLine;
  return source;
}

// A terminal control sequence: ESC '[' parameters and one final byte in 0x40–0x7E.
size_t EscapeSequenceLength(std::string_view text) {
  // Returns 0 unless the text starts with ESC '['. In that case TestFeedback drops the lone ESC as
  // a control character and keeps what follows.
  if (text.size() < 2 || text[0] != '\x1b' || text[1] != '[') return 0;
  size_t i = 2;
  while (i < text.size() && text[i] >= 0x20 && text[i] <= 0x3F) ++i;
  // For ESC [ 3 1 m, the digits are parameter bytes and 'm' (0x6D) is the final byte, so the
  // length is 5. If the text ends before a final byte, the result is 0.
  if (i < text.size() && text[i] >= 0x40 && text[i] <= 0x7E) return i + 1;
  return 0;
}

}  // namespace

Status ValidateEditReferences(const std::vector<wire::Source>& editable,
                              const std::vector<wire::Source>& readOnly,
                              const std::vector<std::string>& newFiles) {
  // With no read-only sources nothing is checked, not even the editable ones. The count and role
  // rules apply only once a reference is selected.
  if (readOnly.empty()) return OkStatus();
  if (editable.size() + readOnly.size() > kMaxSelectedFiles)
    return Error("select up to eight editable and read-only files in total");
  if (editable.empty() && newFiles.empty())
    return Error("select an editable file or enter a new file path");
  for (const wire::Source& source : editable) TAVIX_RETURN_IF_ERROR(ValidateSource(source));
  for (size_t i = 0; i < readOnly.size(); ++i) {
    const wire::Source& source = readOnly[i];
    TAVIX_RETURN_IF_ERROR(ValidateSource(source));
    bool repeated = false;
    // Only paths are compared, so the same file selected twice with different line ranges is still
    // rejected. A match in any of the three lists ends the whole validation.
    for (const std::string& path : newFiles) repeated = repeated || SameKey(path, source.path);
    for (const wire::Source& other : editable) repeated = repeated || SameKey(other.path, source.path);
    for (size_t j = 0; j < i; ++j) repeated = repeated || SameKey(readOnly[j].path, source.path);
    if (repeated) return Errorf("choose only one file role and selection for %q", source.path);
  }
  return OkStatus();
}

Result<std::vector<wire::Source>> GatherEditReferences(
    const platform::Root& root, const std::vector<Snapshot>& editable,
    const std::vector<std::string>& readOnlySelections, const std::vector<std::string>& newFiles,
    const EditPlan& operations) {
  // No selections means no disk read and no role check.
  if (readOnlySelections.empty()) return std::vector<wire::Source>{};
  std::vector<Snapshot> read_only = TAVIX_TRY(Gather(root, readOnlySelections));
  std::vector<Change> changes = operations.WorkspaceChanges();
  for (const Snapshot& snapshot : read_only) {
    // Any workspace change whose path matches a reference rejects the edit; the message calls such
    // changes moves and removals.
    for (const Change& change : changes) {
      if (SameKey(change.Path(), snapshot.path))
        return Errorf("%q is read-only in this edit and cannot be moved or removed", snapshot.path);
    }
  }
  std::vector<wire::Source> editable_sources;
  for (const Snapshot& snapshot : editable) editable_sources.push_back(SourceOf(snapshot));
  std::vector<wire::Source> references;
  for (const Snapshot& snapshot : read_only) references.push_back(SourceOf(snapshot));
  // Runs after the read, so the role rules see the same paths and ranges that are returned.
  TAVIX_RETURN_IF_ERROR(ValidateEditReferences(editable_sources, references, newFiles));
  return references;
}

Status CheckReadOnlyReferences(const platform::Root& root,
                               const std::vector<wire::Source>& references) {
  // Re-reads each reference with its recorded path and line range and compares every field. A
  // failed read counts as a change, and the first reference that differs ends the check.
  for (const wire::Source& reference : references) {
    fileSelection selection;
    selection.path = reference.path;
    selection.start = reference.startLine;
    selection.end = reference.endLine;
    auto current = selection.read(root);
    if (!current.ok() || current->path != reference.path || current->content != reference.content ||
        current->startLine != reference.startLine || current->endLine != reference.endLine)
      return Errorf("read-only reference %q changed. Request a fresh proposal", reference.path);
  }
  return OkStatus();
}

std::string TestFeedback(std::string_view output) {
  // Order matters. Invalid UTF-8 is replaced first so DecodeRune sees well-formed text. Escape
  // sequences are skipped before single characters so that their printable parameter bytes go too.
  // Trimming comes after cleaning, so whitespace left exposed by removed characters is also cut.
  std::string valid = ToValidUTF8(output);
  std::string_view text = valid;
  std::string cleaned;
  cleaned.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (size_t length = EscapeSequenceLength(text.substr(i))) {
      i += length;
      continue;
    }
    auto [rune, size] = DecodeRune(text.substr(i));
    // Tab and newline are the only control characters kept.
    bool drop = (IsControl(rune) && rune != '\t' && rune != '\n') || IsBidiControl(rune);
    if (!drop) cleaned.append(text.substr(i, size));
    i += size;
  }
  std::string_view trimmed = TrimSpace(cleaned);
  if (trimmed.size() <= kMaxTestFeedbackBytes) return std::string(trimmed);
  // Keeps the tail. For 2,050 trimmed bytes, start is 2. If bytes 2 and 3 are UTF-8 continuation
  // bytes (10xxxxxx), start moves to 4, so the result can be a little under 2,048 bytes but never
  // begins mid-character.
  size_t start = trimmed.size() - kMaxTestFeedbackBytes;
  while (start < trimmed.size() && (static_cast<unsigned char>(trimmed[start]) & 0xC0) == 0x80)
    ++start;
  return std::string(trimmed.substr(start));
}

}  // namespace tavix::project
