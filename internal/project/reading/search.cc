#include "internal/project/reading/search.h"

#include <algorithm>
#include <array>
#include <cstring>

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

class Searcher {
 public:
  Searcher(std::string query) : query_(std::move(query)) {}

  bool Visit(const Context& scan_ctx, const std::string& path, std::string_view text, bool read) {
    const bool selectable = read && text.size() <= kMaxSourceBytes;
    if (LowerText(path).find(query_) != std::string::npos) {
      matches_.push_back({path, 0, "", selectable});
    }
    if (matches_.size() >= kMaxSearchHits || scan_ctx.Done()) return false;
    if (!text.empty()) {
      std::string lower = LowerText(text);
      if (lower.find(query_) != std::string::npos) {
        // Lower-casing ASCII keeps every byte in place, so hits can be found in the whole text
        // at once; other texts are compared line by line.
        bool in_place = lower.size() == text.size() && IsAscii(text);
        if (!(in_place ? VisitAscii(scan_ctx, path, text, lower, selectable)
                       : VisitLines(scan_ctx, path, text, selectable))) {
          return false;
        }
      }
    }
    return matches_.size() < kMaxSearchHits;
  }

  std::vector<SearchMatch> Take() { return std::move(matches_); }

 private:
  void AddLine(const std::string& path, int number, std::string_view line, bool selectable) {
    std::string_view trimmed = TrimSpace(line);
    std::string lower = LowerText(trimmed);
    size_t at = lower.find(query_);
    matches_.push_back({path, number, Snippet(trimmed, RuneCount(std::string_view(lower).substr(0, at))),
                        selectable});
  }

  bool VisitAscii(const Context& scan_ctx, const std::string& path, std::string_view text,
                  std::string_view lower, bool selectable) {
    int number = 1;
    size_t counted = 0;  // line feeds before this offset are in `number`
    size_t from = 0;
    while (true) {
      size_t hit = lower.find(query_, from);
      if (hit == std::string_view::npos) return true;
      size_t line_start = text.rfind('\n', hit);
      line_start = line_start == std::string_view::npos ? 0 : line_start + 1;
      size_t line_end = text.find('\n', hit);
      if (line_end == std::string_view::npos) line_end = text.size();
      number += static_cast<int>(std::count(text.begin() + counted, text.begin() + line_start, '\n'));
      counted = line_start;
      if (matches_.size() >= kMaxSearchHits || scan_ctx.Done()) return false;
      AddLine(path, number, text.substr(line_start, line_end - line_start), selectable);
      from = line_end + 1;
      if (from >= text.size()) return true;
    }
  }

  bool VisitLines(const Context& scan_ctx, const std::string& path, std::string_view text,
                  bool selectable) {
    int number = 0;
    size_t offset = 0;
    while (offset <= text.size()) {
      size_t feed = text.find('\n', offset);
      size_t end = feed == std::string_view::npos ? text.size() : feed;
      ++number;
      if (matches_.size() >= kMaxSearchHits) return false;
      if (number % 256 == 0 && scan_ctx.Done()) return false;
      std::string_view line = text.substr(offset, end - offset);
      if (LowerText(TrimSpace(line)).find(query_) != std::string::npos) {
        AddLine(path, number, line, selectable);
      }
      if (feed == std::string_view::npos) break;
      offset = feed + 1;
    }
    return true;
  }

  std::string query_;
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
  bool limited = TAVIX_TRY(scanSources(
      ctx, root, {},
      [&](const Context& scan_ctx, const std::string& path, std::string_view text, bool read) {
        return searcher.Visit(scan_ctx, path, text, read);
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
