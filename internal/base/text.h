// Text classes shared by every subsystem: UTF-8, control and bidirectional characters, simple
// case mapping and Unicode white space.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>
#include <utility>

namespace tavix {

inline constexpr char32_t kRuneError = 0xFFFD;

// Decodes the first character of text. Invalid or truncated UTF-8 (including surrogates and
// over-long forms) yields {kRuneError, 1}; an empty text yields {kRuneError, 0}.
std::pair<char32_t, size_t> DecodeRune(std::string_view text);

// Appends the UTF-8 encoding of rune (kRuneError for values that are not characters).
void AppendRune(std::string& out, char32_t rune);

bool ValidUTF8(std::string_view text);

// True when every byte is below 0x80.
bool IsAscii(std::string_view text);

// Number of characters (runes) in valid UTF-8; each invalid byte counts as one.
size_t RuneCount(std::string_view text);

// U+0000–U+001F and U+007F–U+009F.
bool IsControl(char32_t rune);
// Whether any character of text is one of those.
bool HasControl(std::string_view text);

// The Bidi_Control characters: U+061C, U+200E, U+200F, U+202A–U+202E, U+2066–U+2069.
bool IsBidiControl(char32_t rune);

// Letters, marks, numbers, punctuation, symbols and the ASCII space.
bool IsPrintable(char32_t rune);

bool IsLetter(char32_t rune);   // general category L*
bool IsDigit(char32_t rune);    // general category Nd
bool IsNumber(char32_t rune);   // general category N*

// Unicode White_Space: \t \n \v \f \r, space, U+0085, U+00A0, U+1680, U+2000–U+200A, U+2028,
// U+2029, U+202F, U+205F, U+3000.
bool IsSpace(char32_t rune);

// Simple (one-to-one) case mapping of one character.
char32_t ToLowerRune(char32_t rune);
char32_t ToUpperRune(char32_t rune);

// Simple case mapping of a whole text; invalid bytes are kept as they are.
std::string ToLower(std::string_view text);
std::string ToUpper(std::string_view text);
// Appends the lower-case form of text to out, without a string of its own.
void AppendLower(std::string& out, std::string_view text);

// Removes leading and trailing Unicode white space.
std::string_view TrimSpace(std::string_view text);

// The pieces of text between runs of ASCII white space; none for blank text.
std::vector<std::string_view> Fields(std::string_view text);

// Replaces each invalid UTF-8 byte sequence with U+FFFD.
std::string ToValidUTF8(std::string_view text);

// Cuts text to at most max_bytes without splitting a character.
std::string_view TruncateUTF8(std::string_view text, size_t max_bytes);

// The characters outside ASCII whose simple lower-case form is ASCII: U+0130 (i) and U+212A (k).
inline constexpr char32_t kRunesLoweringToAscii[] = {0x130, 0x212A};

// Finds a needle of ASCII bytes in text, taking ASCII letters of either case as equal and every
// other byte only as itself: the hits of the needle's lower-case form in the text's ASCII
// lower-case form. Scans 16 bytes at a time for two of the needle's rarer bytes (both cases) and
// compares the whole needle only where both are in place; allocates nothing.
class AsciiFoldFinder {
 public:
  // needle must be ASCII and not empty.
  explicit AsciiFoldFinder(std::string_view needle);

  // Offset of the first hit starting at or after from; npos when there is none. When high is
  // given, it is set to whether a byte from 0x80 up lies in the part of text that was passed over
  // (all of text[from, size) when there is no hit; bytes past the hit may count too).
  size_t Find(std::string_view text, size_t from = 0, bool* high = nullptr) const;

  size_t size() const { return needle_.size(); }

 private:
  bool MatchAt(const char* at) const;

  std::string needle_;  // lower-case
  size_t rare_[2];      // offsets of the two bytes the scan looks for, rare_[0] <= rare_[1]
};

// The number of bytes equal to c in text.
size_t CountByte(std::string_view text, char c);

bool HasPrefix(std::string_view text, std::string_view prefix);
bool HasSuffix(std::string_view text, std::string_view suffix);

}  // namespace tavix
