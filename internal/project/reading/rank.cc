// Ranking one file for a task: every line gets a term mask and a name score, and the best line's
// window of up to 13 lines becomes the file's suggested range.
#include <bit>

#include "internal/project/limits.h"
#include "internal/project/reading/context_terms.h"
#include "internal/project/reading/search.h"

namespace tavix::project {
namespace {

constexpr int kWindowLines = 6;
// Looking at the context takes a lock; once every so many lines is often enough.
constexpr size_t kCheckEvery = 256;

// mask holds the bits of the terms found in the line; nameScore is that line's name score, halved
// for comment lines.
struct LineInfo {
  size_t offset;
  size_t size;  // line feed included
  uint64_t mask;
  int nameScore;
};

}  // namespace

// Runs two passes over the lines: the first gives each line its mask and name score, the second
// picks the line whose window scores best. Cancellation in the first pass returns an empty result,
// while in the second it keeps the best so far.
rankedContext contextTerms::rankFile(const Context& ctx, const std::string& path,
                                     std::string_view text) const {
  rankedContext best;
  std::vector<LineInfo> lines;
  for (size_t offset = 0; offset < text.size();) {
    size_t feed = text.find('\n', offset);
    size_t next = feed == std::string_view::npos ? text.size() : feed + 1;
    lines.push_back({offset, next - offset, 0, 0});
    offset = next;
  }
  const uint64_t path_mask = mask(path);
  const int named = paths.count(ToLower(path)) ? 1 : 0;

  // The first non-blank line short enough to excerpt; it anchors a file that matched only by its
  // path or was named.
  long first_line = -1;
  for (size_t l = 0; l < lines.size(); ++l) {
    if (l % kCheckEvery == 0 && ctx.Done()) return rankedContext{};
    LineInfo& info = lines[l];
    if (info.size > kMaxExcerptBytes) continue;
    std::string_view line = text.substr(info.offset, info.size);
    std::string_view trimmed = TrimSpace(line);
    if (trimmed.empty()) continue;
    // Words and identifiers never hold white space, so the whole line gives the trimmed
    // line's names.
    int n = 0;
    // When asciiLineTerms does not handle the line, mask() and nameScore() give the same two
    // values the general way.
    if (!asciiLineTerms(line, info.mask, n)) {
      info.mask = mask(line);
      n = nameScore(trimmed);
    }
    // Comment lines count half, with integer division: 5 becomes 2.
    if (HasPrefix(trimmed, "#") || HasPrefix(trimmed, "//")) n /= 2;
    info.nameScore = n;
    if (first_line < 0) first_line = static_cast<long>(l);
  }

  bool have_best = false;
  const size_t total = lines.size();
  for (size_t l = 0; l < total; ++l) {
    if (l % kCheckEvery == 0 && ctx.Done()) break;
    const LineInfo& info = lines[l];
    // Lines with no terms and no name score are skipped, except the first line of a file whose
    // path matched or was named.
    if (info.mask == 0 && info.nameScore <= 0 &&
        !(static_cast<long>(l) == first_line && (path_mask != 0 || named == 1))) {
      continue;
    }
    size_t from = l >= kWindowLines ? l - kWindowLines : 0;
    size_t to = std::min(l + kWindowLines, total - 1);
    size_t bytes = lines[to].offset + lines[to].size - lines[from].offset;
    uint64_t window = 0;
    // A window too large to excerpt shrinks to the line itself, so only the line's own mask
    // counts.
    if (bytes > kMaxExcerptBytes) {
      from = to = l;
      window = info.mask;
    } else {
      for (size_t k = from; k <= to; ++k) window |= lines[k].mask;
    }
    const uint64_t both = path_mask | window;
    // With one path term, two other window terms and one of them in the line: 12×3 + 5×2 + 4×1 + 1
    // = 51, plus the name score and named.
    const int score = 12 * std::popcount(both) + 5 * std::popcount(window) +
                      4 * std::popcount(path_mask) + std::popcount(info.mask) + info.nameScore +
                      named;
    // Name score decides first and the total only breaks ties; a full tie keeps the earlier line.
    if (have_best && !(info.nameScore > best.nameScore ||
                       (info.nameScore == best.nameScore && score > best.score))) {
      continue;
    }
    have_best = true;
    best.score = score;
    best.nameScore = info.nameScore;
    best.explicitPath = named == 1;
    ContextMatch& m = best.match;
    m.path = path;
    m.line = static_cast<int>(l) + 1;
    m.startLine = static_cast<int>(from) + 1;
    m.endLine = static_cast<int>(to) + 1;
    m.selectable = text.size() <= kMaxSourceBytes;
    m.terms.clear();
    for (size_t w = 0; w < words.size(); ++w) {
      if (both & (uint64_t{1} << w)) m.terms.push_back(words[w]);
    }
    std::string_view trimmed = TrimSpace(text.substr(info.offset, info.size));
    std::string lower = LowerText(trimmed);
    // Anchors at the first term in words order found in the line, not the earliest position; 0
    // when none is found, as for a path-only match.
    size_t at = 0;
    for (const std::string& term : m.terms) {
      size_t hit = lower.find(term);
      if (hit != std::string::npos) {
        at = RuneCount(std::string_view(lower).substr(0, hit));
        break;
      }
    }
    m.snippet = Snippet(trimmed, at);
  }
  if (!have_best) return rankedContext{};
  return best;
}

}  // namespace tavix::project
