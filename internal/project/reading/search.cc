#include "internal/project/reading/search.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>

#include "internal/base/text.h"
#include "internal/project/limits.h"
#include "internal/project/paths.h"
#include "internal/project/reading/scan.h"

namespace tavix::project {
namespace {

constexpr size_t kSnippetChars = 180;
constexpr size_t kSnippetLead = 35;
constexpr std::string_view kEllipsis = "\u2026";

constexpr std::array<char, 128> MakeAsciiLower() {
  std::array<char, 128> table{};
  for (int c = 0; c < 128; ++c) table[c] = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return table;
}
constexpr std::array<char, 128> kAsciiLower = MakeAsciiLower();

// Byte offset of the character with index `chars`.
size_t RuneOffset(std::string_view text, size_t chars) {
  size_t offset = 0;
  for (size_t n = 0; n < chars && offset < text.size(); ++n) {
    offset += DecodeRune(text.substr(offset)).second;
  }
  return offset;
}

// One line that holds the query.
struct LineHit {
  int line;
  std::string snippet;
};

// The content hits of one file, in line order, at most as many as a search keeps.
struct FileHits {
  std::vector<LineHit> lines;
};

class Searcher {
 public:
  explicit Searcher(std::string query) : query_(std::move(query)) {
    if (!IsAscii(query_)) return;
    finder_.emplace(query_);
    for (char32_t rune : kRunesLoweringToAscii) {
      const auto lower = static_cast<char>(ToLowerRune(rune));
      if (query_.find(lower) == std::string::npos) continue;
      std::string encoded;
      AppendRune(encoded, rune);
      lowering_to_query_.push_back(std::move(encoded));
    }
  }

  // The content hits of one file. Needs nothing but the text, so it runs on any thread.
  std::shared_ptr<const FileHits> FindHits(std::string_view text) const {
    static const FileHits kNone;
    const std::shared_ptr<const FileHits> none(std::shared_ptr<const FileHits>(), &kNone);
    if (text.empty()) return none;
    if (finder_) {
      // An ASCII query matches only ASCII characters of the text's lower-case form. They are the
      // text's own ASCII characters, lower-cased in place, unless a character outside ASCII
      // lowers to a letter of the query: without one, the hits are found in the text as it is.
      bool high = false;
      const size_t first = finder_->Find(text, 0, &high);
      if (first == std::string_view::npos && !high) return none;
      if (!HoldsLoweringToQuery(text)) {
        if (first == std::string_view::npos) return none;
        return AsciiHits(text, first);
      }
      thread_local std::string scratch;
      if (!MayHoldAscii(text, scratch)) return none;
      return LineHits(text);
    }
    // A query outside ASCII cannot match ASCII text.
    if (IsAscii(text)) return none;
    thread_local std::string lower;
    lower.clear();
    AppendLower(lower, text);
    if (lower.find(query_) == std::string::npos) return none;
    return LineHits(text);
  }

  // Takes one file's hits, in scan order; false once the search must stop.
  bool Visit(const Context& scan_ctx, const std::string& path, std::string_view text, bool read,
             const FileHits* hits) {
    const bool selectable = read && text.size() <= kMaxSourceBytes;
    if (LowerText(path).find(query_) != std::string::npos) {
      matches_.push_back({path, 0, "", selectable});
    }
    if (matches_.size() >= kMaxSearchHits || scan_ctx.Done()) return false;
    if (text.empty()) return true;
    std::shared_ptr<const FileHits> own;
    if (hits == nullptr) {
      own = FindHits(text);
      hits = own.get();
    }
    for (const LineHit& hit : hits->lines) {
      if (matches_.size() >= kMaxSearchHits || scan_ctx.Done()) return false;
      matches_.push_back({path, hit.line, hit.snippet, selectable});
    }
    return matches_.size() < kMaxSearchHits;
  }

  std::vector<SearchMatch> Take() { return std::move(matches_); }

 private:
  LineHit Hit(int number, std::string_view line) const {
    std::string_view trimmed = TrimSpace(line);
    std::string lower = LowerText(trimmed);
    size_t at = lower.find(query_);
    return {number, Snippet(trimmed, RuneCount(std::string_view(lower).substr(0, at)))};
  }

  // Whether text holds a character outside ASCII that lowers to a letter of the query.
  bool HoldsLoweringToQuery(std::string_view text) const {
    for (const std::string& encoded : lowering_to_query_) {
      if (text.find(encoded) != std::string_view::npos) return true;
    }
    return false;
  }

  // The hit lines, from the first hit at `hit`, found by the finder in the text as it is; line
  // feeds are counted only up to the lines that hold a hit.
  std::shared_ptr<const FileHits> AsciiHits(std::string_view text, size_t hit) const {
    auto out = std::make_shared<FileHits>();
    int number = 1;
    size_t counted = 0;  // line feeds before this offset are in `number`
    while (hit != std::string_view::npos && out->lines.size() < kMaxSearchHits) {
      size_t line_start = text.rfind('\n', hit);
      line_start = line_start == std::string_view::npos ? 0 : line_start + 1;
      size_t line_end = text.find('\n', hit);
      if (line_end == std::string_view::npos) line_end = text.size();
      number += static_cast<int>(CountByte(text.substr(counted, line_start - counted), '\n'));
      counted = line_start;
      out->lines.push_back(Hit(number, text.substr(line_start, line_end - line_start)));
      if (line_end + 1 >= text.size()) break;
      hit = finder_->Find(text, line_end + 1);
    }
    return out;
  }

  std::shared_ptr<const FileHits> LineHits(std::string_view text) const {
    auto out = std::make_shared<FileHits>();
    std::string lower;  // one buffer for every line
    int number = 0;
    size_t offset = 0;
    while (offset <= text.size() && out->lines.size() < kMaxSearchHits) {
      size_t feed = text.find('\n', offset);
      size_t end = feed == std::string_view::npos ? text.size() : feed;
      ++number;
      std::string_view line = text.substr(offset, end - offset);
      lower.clear();
      AppendLower(lower, TrimSpace(line));
      if (lower.find(query_) != std::string::npos) out->lines.push_back(Hit(number, line));
      if (feed == std::string_view::npos) break;
      offset = feed + 1;
    }
    return out;
  }

  // False when no line of text can hold the (ASCII) query. Each character becomes its lower-case
  // form when that is ASCII and a byte no query holds otherwise; every ASCII character of the
  // text's lower-case form thus keeps its neighbours, so a hit there is a hit here too.
  bool MayHoldAscii(std::string_view text, std::string& scratch) const {
    scratch.resize(text.size());
    char* out = scratch.data();
    size_t i = 0;
    while (i < text.size()) {
      const auto c = static_cast<unsigned char>(text[i]);
      if (c < 0x80) {
        *out++ = kAsciiLower[c];
        ++i;
        continue;
      }
      auto [rune, size] = DecodeRune(text.substr(i));
      const char32_t lower = ToLowerRune(rune);
      *out++ = lower < 0x80 ? static_cast<char>(lower) : static_cast<char>(0x80);
      i += std::max<size_t>(size, 1);
    }
    scratch.resize(static_cast<size_t>(out - scratch.data()));
    return scratch.find(query_) != std::string::npos;
  }

  const std::string query_;
  std::optional<AsciiFoldFinder> finder_;  // for an ASCII query
  // The characters outside ASCII (UTF-8) whose lower-case form is a letter of an ASCII query.
  std::vector<std::string> lowering_to_query_;
  std::vector<SearchMatch> matches_;
};

}  // namespace

std::string LowerText(std::string_view text) {
  std::string out;
  out.resize(text.size());
  size_t i = 0;
  for (; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) break;
    out[i] = kAsciiLower[c];
  }
  if (i == text.size()) return out;
  out.resize(i);
  out += ToLower(text.substr(i));
  return out;
}

std::string Snippet(std::string_view line, size_t at) {
  const size_t count = RuneCount(line);
  if (count <= kSnippetChars) return std::string(line);
  size_t start = at > kSnippetLead ? at - kSnippetLead : 0;
  start = std::min(start, count - kSnippetChars);
  size_t begin = RuneOffset(line, start);
  size_t end = begin + RuneOffset(line.substr(begin), kSnippetChars);
  std::string out;
  if (start > 0) out += kEllipsis;
  out.append(line.substr(begin, end - begin));
  if (start + kSnippetChars < count) out += kEllipsis;
  return out;
}

Result<SearchResult> Search(const Context& ctx, const platform::Root& root, std::string_view query) {
  std::string_view trimmed = TrimSpace(query);
  if (trimmed.empty() || trimmed.size() > kMaxQueryBytes || !validContent(trimmed) ||
      trimmed.find_first_of("\r\n\t") != std::string_view::npos) {
    return Error("enter a single line of text up to 200 bytes");
  }
  Searcher searcher(LowerText(trimmed));
  // Files are searched ahead on the scan's threads; hits are taken in scan order here.
  bool limited = TAVIX_TRY(scanSourcesPrepared(
      ctx, root, {},
      [&searcher](const Context&, const std::string&, std::string_view text) {
        return std::shared_ptr<const void>(searcher.FindHits(text));
      },
      [&](const Context& scan_ctx, const std::string& path, std::string_view text, bool read,
          const std::shared_ptr<const void>& prepared) {
        return searcher.Visit(scan_ctx, path, text, read,
                              static_cast<const FileHits*>(prepared.get()));
      }));
  return SearchResult{searcher.Take(), limited};
}

Json ToJson(const SearchMatch& match) {
  return Json{{"path", match.path},
              {"line", match.line},
              {"snippet", match.snippet},
              {"selectable", match.selectable}};
}

Json ToJson(const SearchResult& result) {
  Json matches = Json::array();
  for (const SearchMatch& match : result.matches) matches.push_back(ToJson(match));
  return Json{{"matches", std::move(matches)}, {"limited", result.limited}};
}

}  // namespace tavix::project
