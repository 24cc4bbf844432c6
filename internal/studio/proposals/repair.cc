// Repair instructions for a proposal whose find text did not match exactly once, or whose result
// failed the local syntax check.
#include "internal/studio/proposals/repair.h"

#include <algorithm>

#include "internal/base/format.h"
#include "internal/base/text.h"

namespace tavix::studio {

namespace {

// A match longer than this many bytes gets no anchors at all.
constexpr size_t kMaxAnchoredMatch = 160;
// A widened anchor longer than this many bytes is dropped, even when it is unique.
constexpr size_t kMaxAnchor = 180;
// The indentation repair quotes at most this many lines, each no longer than the next limit in
// bytes.
constexpr size_t kMaxQuotedLines = 4;
constexpr size_t kMaxQuotedLine = 100;

// How the options after it are to be used; the example shows a match of two lines written as two
// strings, the second indented by four spaces.
constexpr char kAnchorGuide[] =
    " For each affected edit, put one exact occurrence in \"find\". Set \"lines\" to the edited"
    " form of that same occurrence. Use a separate JSON string for every line, including"
    " unchanged lines inside the occurrence. For example, a two-line match is written as"
    " \"lines\": [\"if ready:\", \"    start()\"]. The alternatives below identify separate"
    " occurrences. Use only the applicable option in the affected edit.";

// The verbs are filled in order with the quoted path, the failing line number and the quoted lines
// joined by " and ".
constexpr char kIndentRepair[] =
    "In %q, the previous proposal causes an indentation error at line %d. Keep all function"
    " declarations and the indentation of their bodies unless the task changes a declaration."
    " Redo all changes from the original source, and use the original indented body lines as"
    " matches for changes to statements: %s. Include all requested changes in every affected"
    " file.";

constexpr char kSyntaxRepair[] =
    "A local syntax check rejected the previous proposal in %s. Generate the entire edit again"
    " using the original source. Match each exact line that needs to change, including its"
    " indentation. Keep surrounding declaration lines intact unless the task explicitly changes"
    " them. Include every requested change.";

// Only a "\r\n" pair loses its '\r', and a lone '\r' is kept. Content and match are folded the
// same way, so they compare alike whichever line ends they used.
std::string FoldCRLF(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out.push_back(text[i]);
  }
  return out;
}

std::string WithoutSpace(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    auto [rune, size] = DecodeRune(text.substr(i));
    // Forcing a size of at least 1 makes the loop move forward even when DecodeRune reports no
    // size.
    size = std::max<size_t>(size, 1);
    if (!IsSpace(rune)) out.append(text.substr(i, size));
    i += size;
  }
  return out;
}

// N line feeds give N + 1 pieces. A trailing line feed yields a final empty piece, and an empty
// text yields one empty line.
std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  for (;;) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

const project::Snapshot* FindSnapshot(const std::vector<project::Snapshot>& snapshots,
                                      const std::string& path) {
  for (const project::Snapshot& snapshot : snapshots) {
    // The first snapshot with that exact path wins.
    if (snapshot.path == path) return &snapshot;
  }
  return nullptr;
}

// The extension of the last path element, lower-cased, with its dot; empty without one.
std::string Extension(std::string_view path) {
  size_t dot = path.rfind('.');
  size_t slash = path.rfind('/');
  // A dot inside a directory name does not count: "v1.2/readme" gives "". "a/B.PY" gives ".py",
  // and ".bashrc" gives ".bashrc".
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return "";
  return ToLower(path.substr(dot));
}

// Up to four indented, non-comment lines near the failing line, each quoted.
std::vector<std::string> IndentedLinesNear(const project::Snapshot& snapshot, int line) {
  std::vector<std::string> quoted;
  int number = snapshot.startLine < 2 ? 1 : snapshot.startLine;
  for (std::string_view text : SplitLines(snapshot.content)) {
    if (number > line + 9 || quoted.size() >= kMaxQuotedLines) break;
    // A trailing '\r' is removed before the length, indentation and comment tests, so CRLF lines
    // are quoted without it.
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    std::string_view trimmed = TrimSpace(text);
    // A line is quoted only if it is in the window, at most 100 bytes long, not blank, starts with
    // a space or tab, and is not a '#' comment.
    if (number >= line - 2 && text.size() <= kMaxQuotedLine && !trimmed.empty() &&
        (text.front() == ' ' || text.front() == '\t') && !HasPrefix(trimmed, "#")) {
      quoted.push_back(Quote(text));
    }
    ++number;
  }
  return quoted;
}

}  // namespace

bool soleMatch(std::string_view content, std::string_view text) {
  // The empty text never counts as a sole match.
  if (text.empty()) return false;
  size_t first = content.find(text);
  // The second search starts one byte after the first, so overlapping occurrences count: "aa" in
  // "aaa" is found at 0 and at 1, so it is not sole.
  return first != std::string_view::npos && content.find(text, first + 1) == std::string_view::npos;
}

std::vector<std::string> repairMatchAnchors(std::string_view content_text,
                                            std::string_view match_text) {
  const std::string content = FoldCRLF(content_text);
  std::string match = FoldCRLF(match_text);
  std::vector<std::string> anchors;
  // An oversized or all-whitespace match produces no anchors, and the instruction then goes out
  // without options.
  if (match.size() > kMaxAnchoredMatch || TrimSpace(match).empty()) return anchors;
  // A proposal that got only the spacing of one line wrong is mapped onto the real line.
  if (content.find(match) == std::string::npos && match.find('\n') == std::string::npos) {
    const std::string wanted = WithoutSpace(match);
    for (std::string_view line : SplitLines(content)) {
      if (WithoutSpace(line) == wanted) {
        match = std::string(line);
        break;
      }
    }
  }
  size_t examined = 0;
  // The loop stops after a fixed number of occurrences examined or anchors found, even when most
  // occurrences yield no anchor.
  for (size_t p = content.find(match); p != std::string::npos && examined < kMaxRepairOccurrences &&
                                       anchors.size() < kMaxRepairAnchors;
       p = content.find(match, p + 1)) {
    ++examined;
    size_t begin = p == 0 ? 0 : content.rfind('\n', p - 1);
    // begin is the start of the line holding p, or 0 for the first line.
    begin = begin == std::string::npos || p == 0 ? 0 : begin + 1;
    // end is the line feed after the match's last byte, so the candidate covers whole lines around
    // the match.
    size_t end = content.find('\n', p + match.size() - 1);
    if (end == std::string::npos) end = content.size();
    std::string_view candidate = std::string_view(content).substr(begin, end - begin);
    // When the whole lines are still not unique, the candidate is widened by exactly one earlier
    // line, and never more.
    if (!soleMatch(content, candidate) && begin > 0) {
      // Searching from begin - 2 skips the line feed just before begin and finds the start of the
      // previous line.
      size_t previous = begin == 1 ? 0 : content.rfind('\n', begin - 2);
      previous = previous == std::string::npos || begin == 1 ? 0 : previous + 1;
      candidate = std::string_view(content).substr(previous, end - previous);
    }
    // Candidates that are too long or still not unique are dropped, and a duplicate of an earlier
    // anchor is skipped.
    if (candidate.size() <= kMaxAnchor && soleMatch(content, candidate) &&
        std::find(anchors.begin(), anchors.end(), candidate) == anchors.end()) {
      anchors.emplace_back(candidate);
    }
  }
  return anchors;
}

std::string matchRepairInstruction(const project::EditMatchError& error,
                                   const std::vector<project::Snapshot>& snapshots) {
  // Repeated picks both the opening sentence and the advice: widen the match when it occurred more
  // than once, or copy the exact line when it did not occur.
  std::string text = Format(
      "%s for %q. Redo all requested changes using the original selections. %s Include all "
      "affected files.",
      error.Repeated ? "A proposed match occurred more than once in the selected text"
                     : "A proposed match did not occur verbatim in the selected text",
      error.path,
      error.Repeated ? "Include enough adjacent lines to identify the intended occurrence. Copy "
                       "those unchanged lines into the replacement."
                     : "Copy the original line for each change with its exact indentation and "
                       "spaces.");
  const project::Snapshot* snapshot = FindSnapshot(snapshots, error.path);
  // Without a snapshot for the path, or without anchors, only the general text is sent, with no
  // guide and no options.
  if (snapshot == nullptr) return text;
  std::vector<std::string> anchors = repairMatchAnchors(snapshot->content, error.match);
  if (anchors.empty()) return text;
  text += kAnchorGuide;
  for (size_t i = 0; i < anchors.size(); ++i) {
    // Options are numbered from 1 and quoted with %q, so line feeds inside an anchor appear as \n.
    text += Format("\nOption %d for find: %q", i + 1, anchors[i]);
  }
  return text;
}

std::string syntaxRepairInstruction(const project::SyntaxError& error,
                                    const std::vector<project::Snapshot>& snapshots) {
  const std::string extension = Extension(error.path);
  // The indentation instruction is used only for a .py or .pyi error whose text mentions "indent"
  // and only when lines near the error can be quoted. Every other case gets the general syntax
  // instruction.
  if ((extension == ".py" || extension == ".pyi") && error.text.find("indent") != std::string::npos) {
    if (const project::Snapshot* snapshot = FindSnapshot(snapshots, error.path)) {
      std::vector<std::string> lines = IndentedLinesNear(*snapshot, error.line);
      if (!lines.empty()) {
        std::string joined;
        // The quoted lines are joined with " and " and no leading separator, for example "\"
        // a\" and \"    b\"".
        for (const std::string& line : lines) joined += (joined.empty() ? "" : " and ") + line;
        return Format(kIndentRepair, error.path, error.line, joined);
      }
    }
  }
  return Format(kSyntaxRepair, error.Location());
}

}  // namespace tavix::studio
