// Matching proposal entries against the selected files.
#include "internal/project/edits/proposal.h"

#include <algorithm>

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/project/limits.h"
#include "internal/project/new_paths.h"
#include "internal/project/paths.h"

namespace tavix::project {
namespace {

// Caps the number of distinct files, counted after case-folded grouping, that one proposal may
// touch; checked once all entries are grouped.
constexpr size_t kMaxProposalGroups = 4;
// Mode put on the snapshot of a file being created, so it reaches the change's before.mode.
constexpr uint32_t kNewFileMode = 0600;

// A half-open span [start, end) of the selected source and the text that replaces it, already in
// the source's line-ending style.
struct Match {
  size_t start = 0;
  size_t end = 0;
  std::string text;
};

// Entries of one file in reply order; key is the lower-cased path.
struct Group {
  std::string key;
  std::vector<ProposedReplacement> entries;
};

// Either character counts, so a lone CR is caught as well as LF and CRLF.
bool HasLineBreak(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    if (line.find_first_of("\r\n") != std::string::npos) return true;
  }
  return false;
}

// LF goes only between lines: ["a", ""] gives "a\n", and an empty list gives "".
std::string JoinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  size_t start = 0;
  while (true) {
    size_t at = text.find(from, start);
    if (at == std::string_view::npos) break;
    out.append(text.substr(start, at - start));
    out.append(to);
    start = at + from.size();
  }
  out.append(text.substr(start));
  return out;
}

// All content-level rejections in replace share this one message.
Error ValidationFailed() { return Error("proposed file contents did not pass validation"); }

}  // namespace

std::string EditMatchError::Message() const {
  return Format("each proposed match for %q must occur exactly once in the selected source", path);
}

// The copy attached as detail is what As<EditMatchError>() finds, even after the error is wrapped.
Error EditMatchError::ToError() const {
  return Error(Message(), std::make_shared<EditMatchError>(*this));
}

// Models write LF: for a file that ends every line with CRLF the text gets CRLF too; any other
// file gets the text as written.
std::string preserveLineEndings(std::string_view reference, std::string_view text) {
  // One bare LF anywhere settles the case; has_crlf only tells a CRLF file from one with no LF at
  // all.
  bool has_crlf = false;
  for (size_t i = 0; i < reference.size(); ++i) {
    if (reference[i] != '\n') continue;
    if (i == 0 || reference[i - 1] != '\r') return std::string(text);  // a bare line feed
    has_crlf = true;
  }
  if (!has_crlf) return std::string(text);
  // Normalising to LF first keeps CRLF already in the text from becoming CR CR LF: "x\r\ny\nz"
  // becomes "x\r\ny\r\nz".
  return ReplaceAll(ReplaceAll(text, "\r\n", "\n"), "\n", "\r\n");
}

// Each entry is either the sole whole-file content or a find plus lines; find entries are located
// once each in the source, then spliced in source order, and the result is the new selected text.
Result<std::string> replacementContents(const std::vector<ProposedReplacement>& entries,
                                        bool newFile, bool repair, const Snapshot& snapshot) {
  const std::string& source = snapshot.content;
  const std::string& path = snapshot.path;
  std::vector<Match> matches;
  for (const ProposedReplacement& entry : entries) {
    if (!entry.find) {
      // Whole-file content is taken as written, only as the single entry and only without lines;
      // line endings are adapted later, in replace.
      if (entries.size() == 1 && entry.content && !entry.lines) return *entry.content;
      return Errorf("use a single whole-file replacement or separate unique matches for %q", path);
    }
    // A find entry must carry lines and no content; outside repair mode each line must be free of
    // CR and LF.
    if (entry.content || !entry.lines || (!repair && HasLineBreak(*entry.lines)))
      return Errorf("the proposed replacement for %q must contain separate text lines", path);
    std::string text = JoinLines(*entry.lines);
    // A repair answer may put line breaks inside its lines; they are taken, CRLF as LF.
    if (repair) {
      text = ReplaceAll(text, "\r\n", "\n");
      if (text.find('\r') != std::string::npos)
        return Errorf("the proposed replacement for %q contains an invalid line ending", path);
    }
    // A new file has no source to match, so the only accepted form is one entry with an empty
    // find, and its joined lines become the file.
    if (newFile) {
      if (entries.size() == 1 && entry.find->empty()) return text;
      return Errorf("provide a single creation with an empty match for %q", path);
    }
    // The find is searched in the source's style, so an LF-only find matches in a CRLF file.
    std::string find = preserveLineEndings(source, *entry.find);
    EditMatchError mismatch;
    mismatch.path = path;
    mismatch.match = find;
    // An empty find is reported as not found rather than matching at offset 0.
    size_t at = find.empty() ? std::string::npos : source.find(find);
    if (at == std::string::npos) return mismatch.ToError();
    // Overlapping occurrences count: "aa" occurs twice in "aaa".
    if (source.find(find, at + 1) != std::string::npos) {
      mismatch.Repeated = true;
      return mismatch.ToError();
    }
    // The replacement text takes the source's line endings too.
    matches.push_back({at, at + find.size(), preserveLineEndings(source, text)});
  }

  // Replacements apply from the start of the file, whatever order the model listed them in.
  std::stable_sort(matches.begin(), matches.end(),
                   [](const Match& a, const Match& b) { return a.start < b.start; });
  std::string result;
  size_t copied = 0;
  for (const Match& match : matches) {
    // A match starting exactly at the previous end is adjacent, not overlapping, and is allowed.
    if (match.start < copied) return Errorf("the proposed matches overlap in %q", path);
    result.append(source, copied, match.start - copied);
    result += match.text;
    copied = match.end;
  }
  // Whatever follows the last match is copied unchanged.
  result.append(source, copied, std::string::npos);
  return result;
}

// The text is converted to the snapshot's line endings and validated; a whole-file snapshot
// becomes the change directly, a range is spliced back into its whole file with a line-range
// label.
Result<Change> replace(const Snapshot& snapshot, std::string_view text) {
  std::string replacement = preserveLineEndings(snapshot.content, text);
  // Empty text is refused, so a new file built from an empty lines list fails here.
  if (replacement.empty() || !validContent(replacement)) return ValidationFailed();
  Change change;
  // Without a range the snapshot itself is the before state and only the source size limit
  // applies.
  if (!snapshot.HasRange()) {
    if (replacement.size() > kMaxSourceBytes) return ValidationFailed();
    change.before = snapshot;
    change.after = std::move(replacement);
    return change;
  }
  const std::string& selected = snapshot.content;
  // A selection of whole lines stays whole lines, so the line after it is not joined on.
  if (HasSuffix(selected, "\n") && !HasSuffix(replacement, "\n")) {
    if (HasSuffix(selected, "\r\n")) {
      // A trailing lone CR is dropped before CRLF is appended, so the result does not end in
      // "\r\r\n".
      if (HasSuffix(replacement, "\r")) replacement.pop_back();
      replacement += "\r\n";
    } else {
      replacement += '\n';
    }
  }
  // The count is taken after the line break is restored and gives the last line of the new
  // selection.
  int lines = lineCount(replacement);
  if (replacement.size() > kMaxExcerptBytes || lines > kMaxExcerptLines)
    return Error("replacement exceeds the limit for a line selection");
  // start and end are byte offsets of the selection within whole, so the text around it is kept
  // exactly.
  std::string whole = snapshot.whole.substr(0, snapshot.start) + replacement +
                      snapshot.whole.substr(snapshot.end);
  if (whole.size() > kMaxCompareBytes) return Error("the changed file would exceed 512 KiB");
  change.before.path = snapshot.path;
  change.before.content = snapshot.whole;
  change.before.mode = snapshot.mode;
  change.after = std::move(whole);
  // startLine 10 with a one-line replacement gives "a.go:10-10".
  change.selection = Format("%s:%d-%d", snapshot.path, snapshot.startLine,
                            snapshot.startLine + lines - 1);
  return change;
}

// New paths are checked before decoding; entries are grouped per file, each group is matched
// against its snapshot or created, and changes that leave the file as it was are dropped.
Result<EditPlan> parseProposal(std::string_view reply, const std::vector<Snapshot>& snapshots,
                               const std::vector<std::string>& newFiles, bool repair) {
  TAVIX_RETURN_IF_ERROR(ValidateNewPaths(newFiles));
  ProposalDocument doc = TAVIX_TRY(DecodeProposal(reply));

  std::vector<Group> groups;
  for (ProposedReplacement& entry : doc.files) {
    // Grouped in lower case, so two spellings of one file cannot edit it twice on a folder that
    // ignores case.
    std::string key = ToLower(entry.path);
    auto group = std::find_if(groups.begin(), groups.end(),
                              [&](const Group& g) { return g.key == key; });
    if (group == groups.end()) {
      groups.push_back({key, {}});
      group = groups.end() - 1;
    } else if (group->entries.front().path != entry.path) {
      return Error("the model used different spellings for the same path");
    }
    group->entries.push_back(std::move(entry));
  }
  if (groups.size() > kMaxProposalGroups) return Error("an edit may change up to four files");

  EditPlan plan;
  plan.summary = doc.summary;
  for (const Group& group : groups) {
    const std::string& path = group.entries.front().path;
    // Exact string comparison; a path listed as new is treated as a creation even if a snapshot
    // also has it.
    bool is_new = std::find(newFiles.begin(), newFiles.end(), path) != newFiles.end();
    Snapshot snapshot;
    if (is_new) {
      snapshot.path = path;
      snapshot.mode = kNewFileMode;
    } else {
      // Paths must match the selection exactly, so "A.txt" does not reach a selected "a.txt".
      auto selected = std::find_if(snapshots.begin(), snapshots.end(),
                                   [&](const Snapshot& s) { return s.path == path; });
      if (selected == snapshots.end())
        return Error("the model tried to change a file you did not select");
      snapshot = *selected;
    }
    std::string text = TAVIX_TRY(replacementContents(group.entries, is_new, repair, snapshot));
    Change change = TAVIX_TRY(replace(snapshot, text));
    // An edit that reproduces the original content produces no change rather than an error.
    if (change.after == change.before.content) continue;
    change.create = is_new;
    plan.changes.push_back(std::move(change));
  }
  return plan;
}

Result<EditPlan> Proposal(std::string_view reply, const std::vector<Snapshot>& snapshots,
                          const std::vector<std::string>& newFiles) {
  return parseProposal(reply, snapshots, newFiles, false);
}

Result<EditPlan> RepairProposal(std::string_view reply, const std::vector<Snapshot>& snapshots,
                                const std::vector<std::string>& newFiles) {
  return parseProposal(reply, snapshots, newFiles, true);
}

}  // namespace tavix::project
