// The model-query search: whole-query matches on paths and lines, one representative file per
// query, then the best of the rest.
#include "internal/project/reading/query_search.h"

#include <algorithm>
#include <bit>
#include <unordered_set>

#include "internal/base/text.h"
#include "internal/project/limits.h"
#include "internal/project/reading/query_search_internal.h"
#include "internal/project/reading/search.h"

namespace tavix::project {
namespace {

// Caps result.matches. The representative pass adds at most one match per query bit, so at most
// eight, and the fill loop's check is what keeps the total within this cap.
constexpr size_t kMaxQueryMatches = 8;
constexpr size_t kWindowLines = 6;
// Looking at the context takes a lock; once every so many lines is often enough.
constexpr size_t kCheckEvery = 256;
// A path or file-name match weighs 16 per query, more than five queries found in one line (5 × 3 =
// 15).
constexpr int kPathWeight = 16;
constexpr int kLineWeight = 3;

// Byte span of one line within the text; only the last line may lack its feed.
struct Line {
  size_t offset;
  size_t size;  // line feed included
};

// For "ab\ncd" this yields {0,3} and {3,2}. An empty text yields no lines, and a trailing feed
// adds no empty line.
std::vector<Line> SplitLines(std::string_view text) {
  std::vector<Line> lines;
  for (size_t offset = 0; offset < text.size();) {
    size_t feed = text.find('\n', offset);
    size_t next = feed == std::string_view::npos ? text.size() : feed + 1;
    lines.push_back({offset, next - offset});
    offset = next;
  }
  return lines;
}

// Queries past the eighth get no bit: they still add line score, but they never appear in terms
// and are never given a representative.
uint8_t QueryBit(size_t i) { return i < kMaxQueryBits ? static_cast<uint8_t>(1u << i) : 0; }

}  // namespace

// A query counts as a named path only if, after dropping a leading "./", it holds a slash and
// searchPath accepts it. Any other query keeps its "./" and is only lower-cased.
preparedQueries prepareQueries(const std::vector<std::string>& queries) {
  preparedQueries prepared;
  for (const std::string& query : queries) {
    std::string_view path = query;
    if (HasPrefix(path, "./")) path.remove_prefix(2);
    if (path.find('/') != std::string_view::npos && searchPath(path)) {
      std::string lower = LowerText(path);
      prepared.named.emplace(lower, std::string(path));
      prepared.forms.push_back(std::move(lower));
    } else {
      prepared.forms.push_back(LowerText(query));
    }
  }
  return prepared;
}

// Scores one file: the path score is added to every line, and the line with the highest total is
// kept with its window, snippet and query bits.
queryCandidate rankQueryMatches(const Context& scan_ctx, const std::string& path,
                                std::string_view text, bool read,
                                const std::vector<std::string>& queries,
                                const preparedQueries& prepared) {
  if (!read || text.empty()) return {};
  const std::vector<std::string>& forms = prepared.forms;
  const std::string lower_path = LowerText(path);
  const size_t slash = lower_path.rfind('/');
  const std::string_view name =
      slash == std::string::npos ? std::string_view(lower_path)
                                 : std::string_view(lower_path).substr(slash + 1);
  uint8_t path_bits = 0;
  // Matching the whole lower-case path or just its last element sets the bit, so a bare
  // "Dockerfile" matches "deploy/Dockerfile".
  for (size_t i = 0; i < forms.size(); ++i) {
    if (forms[i] == lower_path || forms[i] == name) path_bits |= QueryBit(i);
  }
  // Lower-casing maps character by character, so a query found in no line of the text is not in
  // the lower-cased text either: most files are passed over with one pass over their text.
  const std::string lower_text = LowerText(text);
  // Only files with a path match or some form somewhere in the text go on to the per-line pass.
  if (path_bits == 0 &&
      std::none_of(forms.begin(), forms.end(), [&](const std::string& form) {
        return !form.empty() && lower_text.find(form) != std::string::npos;
      })) {
    return {};
  }

  const std::vector<Line> lines = SplitLines(text);
  // With only a path match, every non-blank line scores the same, and the strict comparison below
  // keeps the first one.
  const int path_score = kPathWeight * std::popcount(path_bits);
  queryCandidate best;
  size_t best_line = 0;
  size_t best_at = 0;
  uint8_t best_line_bits = 0;
  for (size_t l = 0; l < lines.size(); ++l) {
    // Cancellation keeps the best line found so far rather than discarding the file.
    if (l % kCheckEvery == 0 && scan_ctx.Done()) break;
    if (lines[l].size > kMaxExcerptBytes) continue;
    std::string_view trimmed = TrimSpace(text.substr(lines[l].offset, lines[l].size));
    if (trimmed.empty()) continue;
    const std::string lower = LowerText(trimmed);
    uint8_t line_bits = 0;
    int line_matches = 0;
    size_t at = std::string::npos;
    for (size_t i = 0; i < forms.size(); ++i) {
      if (forms[i].empty()) continue;
      size_t hit = lower.find(forms[i]);
      if (hit == std::string::npos) continue;
      line_bits |= QueryBit(i);
      ++line_matches;
      at = std::min(at, hit);
    }
    const int score = path_score + kLineWeight * line_matches;
    // The strict comparison means ties keep the earlier line. Since best.score starts at 0, a line
    // scoring 0 is never chosen.
    if (score <= best.score) continue;
    best.score = score;
    best_line = l;
    best_line_bits = line_bits;
    // Snippet takes a character position. Lower-casing maps one character to one character, so
    // counting runes in the lower-cased prefix gives the position in the original line.
    best_at = at == std::string::npos ? 0 : RuneCount(std::string_view(lower).substr(0, at));
  }
  // Only reached with score 0 when every visited line was blank or too long, or cancellation came
  // first.
  if (best.score == 0) return {};

  const size_t last = lines.size() - 1;
  size_t from = best_line >= kWindowLines ? best_line - kWindowLines : 0;
  size_t to = std::min(best_line + kWindowLines, last);
  if (lines[to].offset + lines[to].size - lines[from].offset > kMaxExcerptBytes) {
    from = to = best_line;
  }
  // Only the chosen line's bits are reported, not the bits of every line that matched.
  best.terms = path_bits | best_line_bits;
  ContextMatch& m = best.match;
  m.path = path;
  m.line = static_cast<int>(best_line) + 1;
  m.startLine = static_cast<int>(from) + 1;
  m.endLine = static_cast<int>(to) + 1;
  m.snippet =
      Snippet(TrimSpace(text.substr(lines[best_line].offset, lines[best_line].size)), best_at);
  m.selectable = text.size() <= kMaxSourceBytes;
  // Terms are reported in query order, with each query's original spelling.
  for (size_t i = 0; i < queries.size(); ++i) {
    if (best.terms & QueryBit(i)) m.terms.push_back(queries[i]);
  }
  return best;
}

Result<ContextResult> SearchContextQueries(const Context& ctx, const platform::Root& root,
                                           const std::vector<std::string>& queries) {
  // Without queries nothing is scanned, but an ended context still yields its error.
  if (queries.empty()) {
    if (auto err = ctx.Err()) return *err;
    return ContextResult{};
  }
  const preparedQueries prepared = prepareQueries(queries);
  std::vector<queryCandidate> candidates;
  bool limited = TAVIX_TRY(scanSources(
      ctx, root, prepared.named,
      [&](const Context& scan_ctx, const std::string& path, std::string_view text, bool read) {
        queryCandidate candidate = rankQueryMatches(scan_ctx, path, text, read, queries, prepared);
        if (candidate.score > 0) candidates.push_back(std::move(candidate));
        // Returning false stops the scan once its own context has ended.
        return !scan_ctx.Done();
      }));
  // The stable sort keeps scan order among equal scores, which decides ties such as a.txt before
  // c.txt.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const queryCandidate& a, const queryCandidate& b) { return a.score > b.score; });

  ContextResult result;
  std::unordered_set<std::string> used;
  // Every query first gets the best file that matched it, unless a file taken for an earlier
  // query matched it too.
  uint8_t covered = 0;
  for (size_t i = 0; i < std::min(queries.size(), kMaxQueryBits); ++i) {
    const uint8_t bit = QueryBit(i);
    if (covered & bit) continue;
    auto it = std::find_if(candidates.begin(), candidates.end(),
                           [bit](const queryCandidate& c) { return (c.terms & bit) != 0; });
    if (it == candidates.end()) continue;
    result.matches.push_back(it->match);
    used.insert(it->match.path);
    // The representative's bits all count as covered, so in the test b.txt, matching both
    // "backoff" and "jitter", also represents "jitter".
    covered |= it->terms;
  }
  // The rest are filled in by score; paths already taken are skipped.
  for (const queryCandidate& candidate : candidates) {
    if (result.matches.size() >= kMaxQueryMatches) break;
    if (used.insert(candidate.match.path).second) result.matches.push_back(candidate.match);
  }
  // Also true when scored files were left out by the cap.
  result.limited = limited || result.matches.size() < candidates.size();
  result.queries = queries;
  return result;
}

}  // namespace tavix::project
