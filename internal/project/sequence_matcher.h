// Line-sequence matching of the Ratcliff/Obershelp kind: the longest block of equal lines first,
// then the same on the parts before and after it. Gives matching blocks, edit operations and
// unified-diff hunks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavix::project {

struct MatchingBlock {
  size_t a = 0;     // start in the old sequence
  size_t b = 0;     // start in the new sequence
  size_t size = 0;  // number of equal elements
  bool operator==(const MatchingBlock&) const = default;
};

enum class OpTag { kEqual, kReplace, kDelete, kInsert };

// Old elements [i1, i2) become new elements [j1, j2).
struct Opcode {
  OpTag tag = OpTag::kEqual;
  size_t i1 = 0, i2 = 0, j1 = 0, j2 = 0;
  bool operator==(const Opcode&) const = default;
};

const char* OpTagName(OpTag tag);  // "equal", "replace", "delete", "insert"

class SequenceMatcher {
 public:
  // With auto_junk, when the new sequence has at least 200 elements, an element occurring in it
  // more than (size / 100) + 1 times never anchors a match (it may still extend one). The
  // sequences are viewed, not copied: they must outlive the matcher.
  SequenceMatcher(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b,
                  bool auto_junk = false);

  // The longest matching block within a[alo, ahi) and b[blo, bhi); of equally long blocks, the
  // one starting first in a, then first in b. Size 0 when nothing matches.
  MatchingBlock FindLongestMatch(size_t alo, size_t ahi, size_t blo, size_t bhi) const;

  // Non-adjacent matching blocks in order, ending with the sentinel {len(a), len(b), 0}.
  std::vector<MatchingBlock> MatchingBlocks() const;

  // The operations that turn a into b.
  std::vector<Opcode> Opcodes() const;

  // The operations in hunks with `context` unchanged elements around each change; a run of more
  // than 2 × context unchanged elements separates hunks.
  std::vector<std::vector<Opcode>> GroupedOpcodes(size_t context = 3) const;

 private:
  std::vector<int> a_;                  // element ids
  std::vector<int> b_;
  std::vector<std::vector<size_t>> b2j_;  // element id → ascending positions in b (anchors)
  // Scratch table of FindLongestMatch, indexed by position in b plus one: the length of a run
  // of equal elements and the row it was found in.
  struct Run {
    uint32_t stamp = 0;
    uint32_t length = 0;
  };
  mutable std::vector<Run> runs_;
  mutable uint32_t stamp_ = 0;
};

// Operations in hunks as GroupedOpcodes makes them, for operations found some other way.
std::vector<std::vector<Opcode>> GroupOpcodes(std::vector<Opcode> ops, size_t context);

// The number of equal leading elements and of equal trailing elements not overlapping them.
struct CommonAffixes {
  size_t prefix = 0;
  size_t suffix = 0;
};
CommonAffixes FindCommonAffixes(const std::vector<std::string_view>& a,
                                const std::vector<std::string_view>& b);

// Splits text after each line feed; a final piece without one is a line, an empty one is not.
std::vector<std::string_view> SplitLinesKeepEnds(std::string_view text);

// A unified diff with `context` lines around each change and the usual "@@ -a,b +c,d @@" ranges
// (a one-line range written as its start alone). Lines are written as given.
std::string UnifiedDiff(const std::vector<std::string_view>& a,
                        const std::vector<std::string_view>& b, std::string_view from_name,
                        std::string_view to_name, size_t context = 3, bool auto_junk = false);

}  // namespace tavix::project
