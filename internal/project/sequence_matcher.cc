/*
 * Compares two line sequences by taking the longest block of equal lines and repeating on the
 * parts before and after it, then derives edit operations, context hunks and unified-diff text
 * from the blocks. The constructor turns lines into integer ids and lists b's positions for each
 * id. FindLongestMatch reads that list and writes a stamped scratch row held in mutable members,
 * so even const calls write to the matcher. MatchingBlocks drives it over pending spans, Opcodes
 * walks the blocks, and GroupOpcodes and UnifiedDiff build on the operations.
 */
#include "internal/project/sequence_matcher.h"

#include <algorithm>
#include <cstdint>
#include <unordered_map>

namespace tavix::project {

// The names are the tag strings difflib uses in its opcodes; the empty string comes back only for
// a value outside the four enumerators.
const char* OpTagName(OpTag tag) {
  switch (tag) {
    case OpTag::kEqual: return "equal";
    case OpTag::kReplace: return "replace";
    case OpTag::kDelete: return "delete";
    case OpTag::kInsert: return "insert";
  }
  return "";
}

SequenceMatcher::SequenceMatcher(const std::vector<std::string_view>& a,
                                 const std::vector<std::string_view>& b, bool auto_junk) {
  // Elements become small integers so that comparing and indexing them is cheap. Elements of a
  // that never occur in b get ids past the end of b2j_.
  std::unordered_map<std::string_view, int> ids;
  ids.reserve(b.size() + 1);
  b_.reserve(b.size());
  for (std::string_view line : b) {
    // emplace keeps an existing entry, so a repeated line keeps its first id and a new line gets
    // the current map size, the next unused id.
    auto [it, added] = ids.emplace(line, static_cast<int>(ids.size()));
    b_.push_back(it->second);
  }
  const size_t b_ids = ids.size();
  a_.reserve(a.size());
  for (std::string_view line : a) {
    auto [it, added] = ids.emplace(line, static_cast<int>(ids.size()));
    a_.push_back(it->second);
  }
  b2j_.assign(b_ids, {});
  for (size_t j = 0; j < b_.size(); ++j) b2j_[b_[j]].push_back(j);
  // Example: with 300 elements in b, most is 300 / 100 + 1 = 4, so an element at five or more
  // positions loses all its anchors.
  if (auto_junk && b_.size() >= 200) {
    const size_t most = b_.size() / 100 + 1;
    for (auto& positions : b2j_) {
      if (positions.size() > most) positions.clear();
    }
  }
  runs_.assign(b_.size() + 1, Run{});
}

MatchingBlock SequenceMatcher::FindLongestMatch(size_t alo, size_t ahi, size_t blo,
                                                size_t bhi) const {
  size_t best_i = alo, best_j = blo, best_size = 0;
  // runs_[j + 1] holds the length of the match ending at a[i - 1] and b[j], valid only when its
  // row stamp is that of row i - 1: nothing needs clearing between rows or calls. A call starts
  // two stamps on, so its first row never sees a row of an earlier call.
  if (stamp_ > UINT32_MAX - 2 - (ahi - alo)) {
    // Reached when this call's 1 + (ahi - alo) stamps could run up to UINT32_MAX; wiping the table
    // and restarting the numbering keeps a reused stamp from making a stale entry look current.
    std::fill(runs_.begin(), runs_.end(), Run{});
    stamp_ = 0;
  }
  stamp_ += 1;
  for (size_t i = alo; i < ahi; ++i) {
    const uint32_t previous = stamp_++;
    const uint32_t current = stamp_;
    const int id = a_[i];
    // An id at or past b2j_'s end names an element found only in a: this row writes nothing, so
    // the next row sees every run as ended.
    if (static_cast<size_t>(id) >= b2j_.size()) continue;
    // Positions are ascending. Going down them, an entry is read before the one after it is
    // written for this row. Of equally long matches in one row the one first in b wins, as
    // going up would give.
    const std::vector<size_t>& positions = b2j_[id];
    auto from = blo == 0 ? positions.begin()
                         : std::lower_bound(positions.begin(), positions.end(), blo);
    auto to = std::lower_bound(from, positions.end(), bhi);
    for (auto it = to; it != from;) {
      const size_t j = *--it;
      const Run& before = runs_[j];
      // Example: a = [x, y], b = [x, y]. Row 0 finds x at j = 0; runs_[0] is never written, so k =
      // 1. Row 1 finds y at j = 1 with runs_[1] stamped by row 0, so k = 2 and the best becomes
      // {0, 0, 2}.
      const size_t k = (before.stamp == previous ? before.length : 0) + 1;
      runs_[j + 1] = Run{current, static_cast<uint32_t>(k)};
      // best_i == i + 1 - k means the best so far ends in this row, so a tie only replaces it with
      // a block lower in b; a tie with an earlier row keeps that row.
      if (k > best_size || (k == best_size && best_i == i + 1 - k && j + 1 - k < best_j)) {
        best_i = i + 1 - k;
        best_j = j + 1 - k;
        best_size = k;
      }
    }
  }
  // Elements left out as too frequent cannot anchor a block but may extend one.
  while (best_i > alo && best_j > blo && a_[best_i - 1] == b_[best_j - 1]) {
    --best_i;
    --best_j;
    ++best_size;
  }
  while (best_i + best_size < ahi && best_j + best_size < bhi &&
         a_[best_i + best_size] == b_[best_j + best_size]) {
    ++best_size;
  }
  return {best_i, best_j, best_size};
}

std::vector<MatchingBlock> SequenceMatcher::MatchingBlocks() const {
  struct Span {
    size_t alo, ahi, blo, bhi;
  };
  std::vector<Span> queue{{0, a_.size(), 0, b_.size()}};
  std::vector<MatchingBlock> blocks;
  while (!queue.empty()) {
    Span s = queue.back();
    queue.pop_back();
    MatchingBlock m = FindLongestMatch(s.alo, s.ahi, s.blo, s.bhi);
    if (m.size == 0) continue;
    blocks.push_back(m);
    if (s.alo < m.a && s.blo < m.b) queue.push_back({s.alo, m.a, s.blo, m.b});
    if (m.a + m.size < s.ahi && m.b + m.size < s.bhi) {
      queue.push_back({m.a + m.size, s.ahi, m.b + m.size, s.bhi});
    }
  }
  std::sort(blocks.begin(), blocks.end(), [](const MatchingBlock& x, const MatchingBlock& y) {
    return x.a != y.a ? x.a < y.a : x.b != y.b ? x.b < y.b : x.size < y.size;
  });
  std::vector<MatchingBlock> merged;
  // The default run sits at {0, 0}, so a first block starting there merges into it; runs of size 0
  // are never emitted.
  MatchingBlock run;
  for (const MatchingBlock& m : blocks) {
    if (run.a + run.size == m.a && run.b + run.size == m.b) {
      run.size += m.size;
    } else {
      if (run.size > 0) merged.push_back(run);
      run = m;
    }
  }
  if (run.size > 0) merged.push_back(run);
  merged.push_back({a_.size(), b_.size(), 0});
  return merged;
}

std::vector<Opcode> SequenceMatcher::Opcodes() const {
  std::vector<Opcode> ops;
  size_t i = 0, j = 0;
  for (const MatchingBlock& m : MatchingBlocks()) {
    // Example: a = [x], b = [] gives only the sentinel {1, 0, 0}, so the gap [0, 1) → [0, 0)
    // becomes a single delete and no equal operation follows.
    if (i < m.a && j < m.b) {
      ops.push_back({OpTag::kReplace, i, m.a, j, m.b});
    } else if (i < m.a) {
      ops.push_back({OpTag::kDelete, i, m.a, j, m.b});
    } else if (j < m.b) {
      ops.push_back({OpTag::kInsert, i, m.a, j, m.b});
    }
    i = m.a + m.size;
    j = m.b + m.size;
    if (m.size > 0) ops.push_back({OpTag::kEqual, m.a, i, m.b, j});
  }
  return ops;
}

std::vector<std::vector<Opcode>> SequenceMatcher::GroupedOpcodes(size_t context) const {
  std::vector<Opcode> ops = Opcodes();
  // Two empty sequences give no operations; the equal operation pushed here forms a lone equal
  // group, which GroupOpcodes drops, so the result is no groups.
  if (ops.empty()) ops.push_back({OpTag::kEqual, 0, 1, 0, 1});
  return GroupOpcodes(std::move(ops), context);
}

std::vector<std::vector<Opcode>> GroupOpcodes(std::vector<Opcode> ops, size_t context) {
  if (ops.empty()) return {};
  // Trim the unchanged runs at both ends to the context.
  if (ops.front().tag == OpTag::kEqual) {
    Opcode& op = ops.front();
    // Example: with context 3, a leading equal [0, 10) becomes [7, 10); testing before subtracting
    // keeps size_t from wrapping.
    op.i1 = std::max(op.i1, op.i2 >= context ? op.i2 - context : 0);
    op.j1 = std::max(op.j1, op.j2 >= context ? op.j2 - context : 0);
  }
  if (ops.back().tag == OpTag::kEqual) {
    Opcode& op = ops.back();
    op.i2 = std::min(op.i2, op.i1 + context);
    op.j2 = std::min(op.j2, op.j1 + context);
  }
  std::vector<std::vector<Opcode>> groups;
  std::vector<Opcode> group;
  for (Opcode op : ops) {
    // Example: with context 3, equal [10, 20) is longer than 6, so the current group ends with
    // [10, 13) and the next starts with [17, 20).
    if (op.tag == OpTag::kEqual && op.i2 - op.i1 > 2 * context) {
      group.push_back({OpTag::kEqual, op.i1, std::min(op.i2, op.i1 + context), op.j1,
                       std::min(op.j2, op.j1 + context)});
      groups.push_back(std::move(group));
      group.clear();
      op.i1 = std::max(op.i1, op.i2 - context);
      op.j1 = std::max(op.j1, op.j2 - context);
    }
    group.push_back(op);
  }
  if (!group.empty() && !(group.size() == 1 && group.front().tag == OpTag::kEqual)) {
    groups.push_back(std::move(group));
  }
  return groups;
}

CommonAffixes FindCommonAffixes(const std::vector<std::string_view>& a,
                                const std::vector<std::string_view>& b) {
  CommonAffixes out;
  const size_t shorter = std::min(a.size(), b.size());
  while (out.prefix < shorter && a[out.prefix] == b[out.prefix]) ++out.prefix;
  // The suffix is bounded by what the prefix leaves of the shorter sequence, so the two never
  // overlap.
  while (out.suffix < shorter - out.prefix &&
         a[a.size() - 1 - out.suffix] == b[b.size() - 1 - out.suffix]) {
    ++out.suffix;
  }
  return out;
}

std::vector<std::string_view> SplitLinesKeepEnds(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t offset = 0;
  while (offset < text.size()) {
    size_t feed = text.find('\n', offset);
    size_t next = feed == std::string_view::npos ? text.size() : feed + 1;
    lines.push_back(text.substr(offset, next - offset));
    offset = next;
  }
  return lines;
}

namespace {

std::string UnifiedRange(size_t start, size_t stop) {
  size_t beginning = start + 1;
  size_t length = stop - start;
  // Example: [3, 4) gives "4", [3, 7) gives "4,4", and an empty [3, 3) gives "3,0".
  if (length == 1) return std::to_string(beginning);
  if (length == 0) --beginning;
  return std::to_string(beginning) + "," + std::to_string(length);
}

}  // namespace

std::string UnifiedDiff(const std::vector<std::string_view>& a,
                        const std::vector<std::string_view>& b, std::string_view from_name,
                        std::string_view to_name, size_t context, bool auto_junk) {
  std::string out;
  SequenceMatcher matcher(a, b, auto_junk);
  bool started = false;
  for (const std::vector<Opcode>& group : matcher.GroupedOpcodes(context)) {
    if (!started) {
      started = true;
      out.append("--- ").append(from_name).append("\n");
      out.append("+++ ").append(to_name).append("\n");
    }
    const Opcode& first = group.front();
    const Opcode& last = group.back();
    out += "@@ -" + UnifiedRange(first.i1, last.i2) + " +" + UnifiedRange(first.j1, last.j2) +
           " @@\n";
    for (const Opcode& op : group) {
      if (op.tag == OpTag::kEqual) {
        for (size_t i = op.i1; i < op.i2; ++i) out.append(" ").append(a[i]);
        continue;
      }
      for (size_t i = op.i1; i < op.i2; ++i) out.append("-").append(a[i]);
      for (size_t j = op.j1; j < op.j2; ++j) out.append("+").append(b[j]);
    }
  }
  return out;
}

}  // namespace tavix::project
