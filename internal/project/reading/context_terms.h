// The terms of a task for context ranking: code words (each owning one bit of a mask), weighted
// identifiers and named file paths.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/text.h"
#include "internal/project/reading/ascii_word_index.h"
#include "internal/project/reading/context_match.h"
#include "internal/project/reading/scan.h"

namespace tavix::project {

inline constexpr size_t kMaxTaskWords = 48;

// Calls fn with each code word of text in lower case (a maximal run of letters and decimal
// digits), followed, when the word splits at case changes, by each of its parts in lower case.
void forEachCodeWord(std::string_view text, const std::function<void(std::string_view)>& fn);

// True when the character is not a letter, a decimal digit or "_".
bool outsideIdentifier(char32_t rune);

// Hashes std::string and std::string_view alike, so maps can be searched without copying a key.
struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
};
template <class V>
using TextMap = std::unordered_map<std::string, V, TextHash, std::equal_to<>>;

// One file's best range with the values it is ranked by.
struct rankedContext {
  ContextMatch match;
  int score = 0;  // 0: the file does not qualify
  int nameScore = 0;
  bool explicitPath = false;  // the task names this file
};

struct contextTerms {
  std::vector<std::string> words;  // task order; word i owns bit i
  TextMap<uint64_t> masks;         // word → its bit
  TextMap<int> names;              // identifier → weight (36 quoted, 16 compound)
  NamedPaths paths;                // lower-case path → path as written
  bool limited = false;            // more than 48 distinct words
  // The same words and names for ASCII text, where most lines of code fall.
  AsciiWordIndex wordIndex;
  AsciiWordIndex nameIndex;

  // The bits of the task words that text contains.
  uint64_t mask(std::string_view text) const;
  // The highest weight among the identifiers of text; 0 when none is a name.
  int nameScore(std::string_view text) const;

  // mask(text) and nameScore(text) in one pass, for a line of ASCII text; false (with nothing
  // set) for any other text, which the general functions handle.
  bool asciiLineTerms(std::string_view text, uint64_t& line_mask, int& line_name) const;

  // The file's best window of lines for the task.
  rankedContext rankFile(const Context& ctx, const std::string& path, std::string_view text) const;

  bool empty() const { return words.empty() && names.empty() && paths.empty(); }
};

contextTerms parseContextTerms(std::string_view task);

}  // namespace tavix::project
