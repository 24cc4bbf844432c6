// Review diffs: common head and tail skipped, the middle matched line by line.
#include "internal/project/edits/diff.h"

#include "internal/base/format.h"
#include "internal/project/edits/plan.h"
#include "internal/project/sequence_matcher.h"

namespace tavix::project {
namespace {

// Past this many line comparisons the middle is shown as one replaced block.
constexpr uint64_t kMaxMatchedProduct = 4'000'000;

// Splits after every line feed; a text ending with one yields a final empty element, and the
// empty text one empty element.
std::vector<std::string_view> SplitAfterLineFeeds(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (true) {
    size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) break;
    lines.push_back(text.substr(start, lf + 1 - start));
    start = lf + 1;
  }
  lines.push_back(text.substr(start));
  return lines;
}

std::vector<std::string_view> Slice(const std::vector<std::string_view>& lines, size_t from,
                                    size_t to) {
  return std::vector<std::string_view>(lines.begin() + from, lines.begin() + to);
}

void WriteLines(std::string& out, char sign, const std::vector<std::string_view>& lines) {
  for (std::string_view line : lines) {
    if (line.empty()) continue;
    bool had_line_feed = line.back() == '\n';
    if (had_line_feed) line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out += sign;
    out.append(line);
    out += '\n';
    if (!had_line_feed) out += "\\ No newline at end of file\n";
  }
}

// "start,count" of a hunk header for lines [from, to), 0-based: an empty range names the line
// before it.
std::string HunkRange(size_t from, size_t to) {
  return to == from ? Format("%d,0", from) : Format("%d,%d", from + 1, to - from);
}

// The header lines with the missing side of a creation or removal named "/dev/null".
std::string FileHeader(std::string_view path, bool create, bool remove) {
  return Format("--- %s\n+++ %s\n", create ? std::string_view("/dev/null") : path,
                remove ? std::string_view("/dev/null") : path);
}

}  // namespace

void writeDiffBlock(std::string& out, size_t line, const std::vector<std::string_view>& removed,
                    const std::vector<std::string_view>& added) {
  out += Format("@@ from line %d @@\n", line);
  WriteLines(out, '-', removed);
  WriteLines(out, '+', added);
}

std::string Diff(std::string_view path, std::string_view before, std::string_view after) {
  std::vector<std::string_view> old_lines = SplitAfterLineFeeds(before);
  std::vector<std::string_view> new_lines = SplitAfterLineFeeds(after);

  size_t head = 0;
  while (head < old_lines.size() && head < new_lines.size() &&
         old_lines[head] == new_lines[head])
    ++head;
  size_t old_end = old_lines.size();
  size_t new_end = new_lines.size();
  while (old_end > head && new_end > head && old_lines[old_end - 1] == new_lines[new_end - 1]) {
    --old_end;
    --new_end;
  }

  std::string out = Format("--- %s\n+++ %s\n", path, path);
  std::vector<std::string_view> old_middle = Slice(old_lines, head, old_end);
  std::vector<std::string_view> new_middle = Slice(new_lines, head, new_end);
  if (static_cast<uint64_t>(old_middle.size()) * new_middle.size() > kMaxMatchedProduct) {
    writeDiffBlock(out, head + 1, old_middle, new_middle);
    return out;
  }
  SequenceMatcher matcher(old_middle, new_middle, /*auto_junk=*/false);
  for (const Opcode& op : matcher.Opcodes()) {
    if (op.tag == OpTag::kEqual) continue;
    writeDiffBlock(out, head + op.i1 + 1, Slice(old_middle, op.i1, op.i2),
                   Slice(new_middle, op.j1, op.j2));
  }
  return out;
}

std::string FileDiff(std::string_view path, std::string_view before, std::string_view after,
                     bool create, bool remove) {
  std::string text = Diff(path, before, after);
  // The header is "--- path\n+++ path\n".
  size_t first_end = text.find('\n');
  if (create) {
    text.replace(0, first_end, "--- /dev/null");
  } else if (remove) {
    size_t second_end = text.find('\n', first_end + 1);
    text.replace(first_end + 1, second_end - first_end - 1, "+++ /dev/null");
  }
  return text;
}

std::string ContextDiff(std::string_view path, std::string_view before, std::string_view after,
                        bool create, bool remove, size_t context) {
  std::vector<std::string_view> old_lines = SplitLinesKeepEnds(before);
  std::vector<std::string_view> new_lines = SplitLinesKeepEnds(after);
  CommonAffixes affixes = FindCommonAffixes(old_lines, new_lines);
  const size_t head = affixes.prefix;
  const size_t old_end = old_lines.size() - affixes.suffix;
  const size_t new_end = new_lines.size() - affixes.suffix;

  // The operations over the whole texts: the common head, the matched middle (one replaced block
  // when matching would cost too much, as in Diff), the common tail.
  std::vector<Opcode> ops;
  if (head > 0) ops.push_back({OpTag::kEqual, 0, head, 0, head});
  std::vector<std::string_view> old_middle = Slice(old_lines, head, old_end);
  std::vector<std::string_view> new_middle = Slice(new_lines, head, new_end);
  if (static_cast<uint64_t>(old_middle.size()) * new_middle.size() > kMaxMatchedProduct) {
    ops.push_back({OpTag::kReplace, head, old_end, head, new_end});
  } else {
    SequenceMatcher matcher(old_middle, new_middle, /*auto_junk=*/false);
    for (Opcode op : matcher.Opcodes()) {
      op.i1 += head;
      op.i2 += head;
      op.j1 += head;
      op.j2 += head;
      ops.push_back(op);
    }
  }
  if (affixes.suffix > 0) {
    ops.push_back({OpTag::kEqual, old_end, old_lines.size(), new_end, new_lines.size()});
  }

  std::string out = FileHeader(path, create, remove);
  for (const std::vector<Opcode>& hunk : GroupOpcodes(std::move(ops), context)) {
    out += Format("@@ -%s +%s @@\n", HunkRange(hunk.front().i1, hunk.back().i2),
                  HunkRange(hunk.front().j1, hunk.back().j2));
    for (const Opcode& op : hunk) {
      if (op.tag == OpTag::kEqual) {
        WriteLines(out, ' ', Slice(old_lines, op.i1, op.i2));
        continue;
      }
      WriteLines(out, '-', Slice(old_lines, op.i1, op.i2));
      WriteLines(out, '+', Slice(new_lines, op.j1, op.j2));
    }
  }
  return out;
}

std::string Change::Diff() const {
  return FileDiff(Path(), before.content, after, create, remove);
}

}  // namespace tavix::project
