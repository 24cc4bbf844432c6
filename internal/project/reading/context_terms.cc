/*
 * Turns a task's text into ranking terms and scores lines against them. parseContextTerms pulls
 * path-like runs out of the task and replaces each with its file stem, gives every distinct
 * non-stop code word its own bit in masks, weights quoted and compound identifiers in names, and
 * loads both maps into the ASCII indexes. mask and nameScore then run once per line:
 * asciiLineTerms answers from the indexes in one pass over pure ASCII text, and otherwise the
 * Unicode splitting in EachCodeWord and EachRun gives the answer.
 */
#include "internal/project/reading/context_terms.h"

#include <cstring>
#include <unordered_set>

#include "internal/base/letter_case.h"
#include "internal/base/text.h"
#include "internal/project/paths.h"

namespace tavix::project {
namespace {

constexpr std::string_view kStopWords[] = {
    "a",      "an",     "do",    "in",     "is",     "it",    "of",    "on",    "or",
    "to",     "and",    "are",   "can",    "for",    "has",   "how",   "the",   "use",
    "was",    "you",    "code",  "does",   "file",   "find",  "from",  "have",  "help",
    "make",   "that",   "this",  "what",   "when",   "with",  "after", "where", "which",
    "would",  "before", "change", "please", "should", "update",
};

// Words arrive already lower-cased from EachCodeWord, so the list only needs lower-case entries.
bool IsStopWord(std::string_view word) {
  for (std::string_view stop : kStopWords) {
    if (word == stop) return true;
  }
  return false;
}

struct Rune {
  char32_t value;
  size_t size;
};

inline Rune NextRune(std::string_view text, size_t i) {
  auto c = static_cast<unsigned char>(text[i]);
  if (c < 0x80) return {c, 1};
  auto [rune, size] = DecodeRune(text.substr(i));
  return {rune, size};
}

inline bool WordRune(char32_t rune) {
  if (rune < 0x80) {
    return (rune >= 'a' && rune <= 'z') || (rune >= 'A' && rune <= 'Z') ||
           (rune >= '0' && rune <= '9');
  }
  return IsLetter(rune) || IsDigit(rune);
}

// Unlike WordRune, "_" belongs here: an identifier run keeps "load_file" whole, while code words
// split it into "load" and "file".
inline bool IdentifierRune(char32_t rune) { return rune == '_' || WordRune(rune); }

// Calls on_word(lower_word) for each code word and then each of its case parts.
template <class Fn>
void EachCodeWord(std::string_view text, std::string& buffer, Fn&& on_word) {
  std::vector<size_t> cuts;  // byte offsets (within the word) where a part begins
  size_t i = 0;
  while (i < text.size()) {
    Rune r = NextRune(text, i);
    if (!WordRune(r.value)) {
      i += r.size;
      continue;
    }
    const size_t start = i;
    // Case splits need the previous, current and next character of the word.
    cuts.clear();
    char32_t before = 0;
    bool first = true;
    Rune current = r;
    size_t at = i;
    while (true) {
      size_t next_at = at + current.size;
      Rune next{0, 0};
      bool has_next = next_at < text.size();
      if (has_next) {
        next = NextRune(text, next_at);
        has_next = WordRune(next.value);
      }
      // A part begins at an upper-case letter after a lower-case one, or at the last capital of a
      // run when a lower-case letter follows: "parseHTTPRequest" cuts before "H" and "R", giving
      // "parse", "http" and "request" after the whole word. A digit before a capital cuts nothing,
      // so "utf8Decode" stays one word.
      if (!first && IsUpperCase(current.value)) {
        if (IsLowerCase(before) ||
            (IsUpperCase(before) && has_next && IsLowerCase(next.value))) {
          cuts.push_back(at - start);
        }
      }
      before = current.value;
      first = false;
      at = next_at;
      if (!has_next) break;
      current = next;
    }
    std::string_view word = text.substr(start, at - start);
    buffer.clear();
    AppendLower(buffer, word);
    // The view points into buffer, which the next word overwrites, so callers must copy what they
    // keep.
    on_word(std::string_view(buffer));
    if (!cuts.empty()) {
      size_t from = 0;
      // Appending the word's end as a last cut turns the cuts into consecutive [from, cut) parts.
      cuts.push_back(word.size());
      for (size_t cut : cuts) {
        buffer.clear();
        AppendLower(buffer, word.substr(from, cut - from));
        on_word(std::string_view(buffer));
        from = cut;
      }
    }
    i = at;
  }
}

// Each maximal run of characters accepted by keep.
template <class Keep, class Fn>
void EachRun(std::string_view text, Keep&& keep, Fn&& fn) {
  size_t i = 0;
  while (i < text.size()) {
    Rune r = NextRune(text, i);
    if (!keep(r.value)) {
      i += r.size;
      continue;
    }
    size_t start = i;
    while (i < text.size()) {
      Rune n = NextRune(text, i);
      if (!keep(n.value)) break;
      i += n.size;
    }
    fn(text.substr(start, i - start));
  }
}

void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  std::string out;
  size_t pos = 0;
  while (true) {
    size_t hit = text.find(from, pos);
    if (hit == std::string::npos) break;
    out.append(text, pos, hit - pos);
    out.append(to);
    pos = hit + from.size();
  }
  // With no hit the text stays as it was; any hit moves pos past zero, so the rebuilt string
  // replaces it.
  if (pos == 0) return;
  out.append(text, pos);
  text = std::move(out);
}

}  // namespace

void forEachCodeWord(std::string_view text, const std::function<void(std::string_view)>& fn) {
  std::string buffer;
  EachCodeWord(text, buffer, fn);
}

bool outsideIdentifier(char32_t rune) { return !IdentifierRune(rune); }

namespace {

inline bool AsciiLower(unsigned char c) { return c >= 'a' && c <= 'z'; }
inline bool AsciiUpper(unsigned char c) { return c >= 'A' && c <= 'Z'; }
inline bool AsciiAlnum(unsigned char c) {
  return AsciiLower(c) || AsciiUpper(c) || (c >= '0' && c <= '9');
}

uint64_t GeneralMask(const TextMap<uint64_t>& masks, std::string_view text) {
  uint64_t out = 0;
  thread_local std::string buffer;
  EachCodeWord(text, buffer, [&](std::string_view word) {
    auto it = masks.find(word);
    if (it != masks.end()) out |= it->second;
  });
  return out;
}

}  // namespace

bool contextTerms::asciiLineTerms(std::string_view text, uint64_t& line_mask,
                                  int& line_name) const {
  // The indexes hold every ASCII word and name; without them the general functions answer.
  const bool want_words = !masks.empty();
  const bool want_names = !names.empty();
  // Add leaves out words with non-ASCII bytes, so a map of only such terms leaves an index empty
  // and the general path must answer.
  if ((want_words && wordIndex.empty()) || (want_names && nameIndex.empty())) return false;
  uint64_t out = 0;
  int best = 0;
  const char* p = text.data();
  const size_t n = text.size();
  size_t cuts[64];
  int64_t value = 0;
  size_t i = 0;
  while (i < n) {
    const auto c = static_cast<unsigned char>(p[i]);
    // Any non-ASCII byte hands the whole line to the general path, which is the only place
    // non-ASCII terms can match.
    if (c >= 0x80) return false;
    if (!AsciiAlnum(c) && c != '_') {
      ++i;
      continue;
    }
    // An identifier: code words joined by "_".
    const size_t run = i;
    while (i < n && (AsciiAlnum(p[i]) || p[i] == '_')) {
      if (p[i] == '_') {
        ++i;
        continue;
      }
      const size_t start = i;
      size_t count = 0;
      while (++i < n && AsciiAlnum(p[i])) {
        if (!AsciiUpper(p[i])) continue;
        const auto before = static_cast<unsigned char>(p[i - 1]);
        if (AsciiLower(before) ||
            (AsciiUpper(before) && i + 1 < n && AsciiLower(static_cast<unsigned char>(p[i + 1])))) {
          // cuts has 64 entries: up to 63 split points plus the word end appended below.
          if (count == 63) return false;  // the general path handles such a word
          cuts[count++] = i;
        }
      }
      if (!want_words) continue;
      // Example "getUserName": cuts land at 3 and 7, so the whole word is looked up, then "get",
      // "User" and "Name"; Find lower-cases while it compares.
      if (wordIndex.Find(p + start, i - start, value)) out |= static_cast<uint64_t>(value);
      if (count == 0) continue;
      cuts[count++] = i;
      size_t from = start;
      for (size_t k = 0; k < count; ++k) {
        if (wordIndex.Find(p + from, cuts[k] - from, value)) out |= static_cast<uint64_t>(value);
        from = cuts[k];
      }
    }
    // The name lookup covers the whole identifier with its underscores, as the general path's
    // identifier runs do; the highest weight on the line wins.
    if (want_names && nameIndex.Find(p + run, i - run, value) && value > best) {
      best = static_cast<int>(value);
    }
  }
  line_mask = out;
  line_name = best;
  return true;
}

uint64_t contextTerms::mask(std::string_view text) const {
  if (masks.empty()) return 0;
  uint64_t out = 0;
  int name = 0;
  if (asciiLineTerms(text, out, name)) return out;
  return GeneralMask(masks, text);
}

int contextTerms::nameScore(std::string_view text) const {
  if (names.empty()) return 0;
  uint64_t words_mask = 0;
  int best = 0;
  if (asciiLineTerms(text, words_mask, best)) return best;
  std::string lower;
  EachRun(text, IdentifierRune, [&](std::string_view run) {
    lower.clear();
    AppendLower(lower, run);
    auto it = names.find(std::string_view(lower));
    if (it != names.end() && it->second > best) best = it->second;
  });
  return best;
}

contextTerms parseContextTerms(std::string_view task) {
  contextTerms terms;
  std::string copy(task);
  for (char& c : copy) {
    // Backslashes become "/" before anything else, so Windows spellings are found as paths.
    if (c == '\\') c = '/';
  }

  // Paths: runs of letters, digits and _ . - /, found before any replacement.
  std::vector<std::string> runs;
  EachRun(copy, [](char32_t r) { return WordRune(r) || r == '_' || r == '.' || r == '-' || r == '/'; },
          [&](std::string_view run) { runs.emplace_back(run); });
  std::string work = copy;
  for (const std::string& run : runs) {
    std::string_view path = run;
    while (!path.empty() && path.back() == '.') path.remove_suffix(1);
    if (HasPrefix(path, "./")) path.remove_prefix(2);
    bool has_slash = path.find('/') != std::string_view::npos;
    // A run counts as a path only with a slash or a dot in its last element: "src/app" and
    // "README.md" do, "hello" does not.
    if (!has_slash && BaseName(path).find('.') == std::string_view::npos) continue;
    if (!ApprovedPath(path)) continue;
    terms.paths[ToLower(path)] = std::string(path);
    std::string_view base = BaseName(path);
    size_t dot = base.rfind('.');
    std::string_view stem = dot == std::string_view::npos ? base : base.substr(0, dot);
    // Replacing the whole run, trailing dots included, with its stem keeps directories and
    // extension out of the words: "web/src/App.tsx" leaves only "App".
    ReplaceAll(work, run, " " + std::string(stem) + " ");
  }

  // Words.
  std::string buffer;
  EachCodeWord(work, buffer, [&](std::string_view word) {
    // Example "Fix parseConfig in config.go": "fix" gets bit 0, "parseconfig" bit 1, "parse" bit 2
    // and "config" bit 3; "in" is a stop word and the stem "config" is a duplicate.
    if (RuneCount(word) < 2 || terms.masks.count(std::string(word)) || IsStopWord(word)) return;
    if (terms.words.size() >= kMaxTaskWords) {
      // Words past kMaxTaskWords get no bit; limited records that some were dropped.
      terms.limited = true;
      return;
    }
    terms.masks.emplace(std::string(word), uint64_t{1} << terms.words.size());
    terms.words.emplace_back(word);
  });

  // Names: quoted identifiers weigh 36, compound ones 16.
  EachRun(work, IdentifierRune, [&](std::string_view run) {
    if (RuneCount(run) < 2) return;
    std::string lower = ToLower(run);
    std::string r(run);
    if (work.find("'" + r + "'") != std::string::npos ||
        work.find("\"" + r + "\"") != std::string::npos ||
        work.find("`" + r + "`") != std::string::npos) {
      terms.names[lower] = 36;
      return;
    }
    int callbacks = 0;
    std::string scratch;
    EachCodeWord(run, scratch, [&](std::string_view) { ++callbacks; });
    // More than one code word means case parts or "_" pieces; a compound name never lowers a
    // weight already set, while a quoted one overwrites.
    if (callbacks > 1 && !terms.names.count(lower)) terms.names[lower] = 16;
  });

  // The indexes are filled from the finished maps, since asciiLineTerms treats them as holding
  // every ASCII word and name.
  for (const auto& [word, bit] : terms.masks) terms.wordIndex.Add(word, static_cast<int64_t>(bit));
  for (const auto& [name, weight] : terms.names) terms.nameIndex.Add(name, weight);
  return terms;
}

}  // namespace tavix::project
