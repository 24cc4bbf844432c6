// Text classes backed by utf8proc's character database.
#include "internal/base/text.h"

#include <utf8proc.h>

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tavix {

// Lead bytes C0, C1 and F5 to FF are refused at once. The payload bits are then gathered six per
// continuation byte. For example, "C3 A9" gives (0x03 << 6) | 0x29 = 0xE9, with size 2.
std::pair<char32_t, size_t> DecodeRune(std::string_view text) {
  if (text.empty()) return {kRuneError, 0};
  auto b0 = static_cast<unsigned char>(text[0]);
  if (b0 < 0x80) return {b0, 1};
  size_t need;
  char32_t rune;
  char32_t min;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2; rune = b0 & 0x1F; min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3; rune = b0 & 0x0F; min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4; rune = b0 & 0x07; min = 0x10000;
  } else {
    return {kRuneError, 1};
  }
  // A cut-short or broken sequence reports only one byte consumed, so a caller resumes at the next
  // byte and can still find a good character there.
  if (text.size() < need) return {kRuneError, 1};
  for (size_t i = 1; i < need; ++i) {
    auto b = static_cast<unsigned char>(text[i]);
    if ((b & 0xC0) != 0x80) return {kRuneError, 1};
    rune = (rune << 6) | (b & 0x3F);
  }
  // The minimum catches over-long forms, such as E0 80 80 decoding to 0, which is below 0x800. The
  // range check catches encoded surrogates, such as ED A0 80 decoding to 0xD800.
  if (rune < min || rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) return {kRuneError, 1};
  return {rune, need};
}

void AppendRune(std::string& out, char32_t rune) {
  // Values that are not characters are replaced before encoding, so the appended bytes are always
  // well-formed UTF-8.
  if (rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) rune = kRuneError;
  if (rune < 0x80) {
    out += static_cast<char>(rune);
  } else if (rune < 0x800) {
    out += static_cast<char>(0xC0 | (rune >> 6));
    out += static_cast<char>(0x80 | (rune & 0x3F));
  } else if (rune < 0x10000) {
    out += static_cast<char>(0xE0 | (rune >> 12));
    out += static_cast<char>(0x80 | ((rune >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (rune & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (rune >> 18));
    out += static_cast<char>(0x80 | ((rune >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((rune >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (rune & 0x3F));
  }
}

namespace {
// Length of the leading run of bytes below 0x80, found eight bytes at a time.
size_t AsciiPrefix(std::string_view text) {
  // A word with any top bit set stops the eight-byte steps, and the byte loop below then finds the
  // exact position of the first high byte within that word.
  size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t word;
    __builtin_memcpy(&word, text.data() + i, 8);
    if (word & 0x8080808080808080ull) break;
  }
  while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) ++i;
  return i;
}
}  // namespace

bool IsAscii(std::string_view text) { return AsciiPrefix(text) == text.size(); }

bool ValidUTF8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    // Runs of ASCII are skipped in bulk, and only the bytes after each run are decoded.
    i += AsciiPrefix(text.substr(i));
    if (i >= text.size()) break;
    auto [rune, size] = DecodeRune(text.substr(i));
    // Only {kRuneError, 1} marks a bad byte. A real U+FFFD in the text decodes with size 3 and is
    // accepted.
    if (rune == kRuneError && size == 1) return false;
    i += size;
  }
  return true;
}

size_t RuneCount(std::string_view text) {
  size_t count = 0;
  // Every non-empty text decodes with size 1 or more, so the loop always advances, and each bad
  // byte counts as one character.
  for (size_t i = 0; i < text.size(); ++count) i += DecodeRune(text.substr(i)).second;
  return count;
}

bool IsControl(char32_t rune) { return rune <= 0x1F || (rune >= 0x7F && rune <= 0x9F); }

bool HasControl(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      // ASCII controls are found without decoding. U+0080 to U+009F can only arrive as the
      // two-byte forms C2 80 to C2 9F, while invalid bytes decode to U+FFFD, which is not a
      // control.
      if (c < 0x20 || c == 0x7F) return true;
      ++i;
      continue;
    }
    auto [rune, size] = DecodeRune(text.substr(i));
    if (IsControl(rune)) return true;
    i += size;
  }
  return false;
}

bool IsBidiControl(char32_t rune) {
  return rune == 0x061C || rune == 0x200E || rune == 0x200F || (rune >= 0x202A && rune <= 0x202E) ||
         (rune >= 0x2066 && rune <= 0x2069);
}

namespace {
utf8proc_category_t Category(char32_t rune) {
  // Values past U+10FFFF are treated as unassigned rather than handed to utf8proc.
  if (rune > 0x10FFFF) return UTF8PROC_CATEGORY_CN;
  return utf8proc_category(static_cast<utf8proc_int32_t>(rune));
}
}  // namespace

bool IsPrintable(char32_t rune) {
  // The ASCII space is the only separator that counts as printable, since category Zs is not in
  // the list below.
  if (rune == ' ') return true;
  switch (Category(rune)) {
    case UTF8PROC_CATEGORY_LU: case UTF8PROC_CATEGORY_LL: case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM: case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN: case UTF8PROC_CATEGORY_MC: case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND: case UTF8PROC_CATEGORY_NL: case UTF8PROC_CATEGORY_NO:
    case UTF8PROC_CATEGORY_PC: case UTF8PROC_CATEGORY_PD: case UTF8PROC_CATEGORY_PS:
    case UTF8PROC_CATEGORY_PE: case UTF8PROC_CATEGORY_PI: case UTF8PROC_CATEGORY_PF:
    case UTF8PROC_CATEGORY_PO:
    case UTF8PROC_CATEGORY_SM: case UTF8PROC_CATEGORY_SC: case UTF8PROC_CATEGORY_SK:
    case UTF8PROC_CATEGORY_SO:
      return true;
    default:
      return false;
  }
}

bool IsLetter(char32_t rune) {
  // ORing with 0x20 turns 'A' (0x41) into 'a' (0x61). Neighbours such as '@' (0x40) and '[' (0x5B)
  // become 0x60 and 0x7B, which are outside a to z.
  if (rune < 0x80) return (rune | 0x20) >= 'a' && (rune | 0x20) <= 'z';
  switch (Category(rune)) {
    case UTF8PROC_CATEGORY_LU: case UTF8PROC_CATEGORY_LL: case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM: case UTF8PROC_CATEGORY_LO:
      return true;
    default:
      return false;
  }
}

bool IsDigit(char32_t rune) {
  if (rune < 0x80) return rune >= '0' && rune <= '9';
  return Category(rune) == UTF8PROC_CATEGORY_ND;
}

bool IsNumber(char32_t rune) {
  auto c = Category(rune);
  return c == UTF8PROC_CATEGORY_ND || c == UTF8PROC_CATEGORY_NL || c == UTF8PROC_CATEGORY_NO;
}

bool IsSpace(char32_t rune) {
  switch (rune) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F:
    case 0x3000:
      return true;
    default:
      return rune >= 0x2000 && rune <= 0x200A;
  }
}

char32_t ToLowerRune(char32_t rune) {
  if (rune < 0x80) return (rune >= 'A' && rune <= 'Z') ? rune + 32 : rune;
  if (rune > 0x10FFFF) return rune;
  // The range check above keeps the cast to utf8proc's signed type within valid code points.
  return static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(rune)));
}

char32_t ToUpperRune(char32_t rune) {
  if (rune < 0x80) return (rune >= 'a' && rune <= 'z') ? rune - 32 : rune;
  // The character database has no simple upper-case form for sharp s; utf8proc maps it to the
  // capital sharp s, which a one-to-one mapping must not do.
  if (rune > 0x10FFFF || rune == 0xDF) return rune;
  return static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(rune)));
}

namespace {
template <class Map>
void AppendMapped(std::string& out, std::string_view text, Map map) {
  // Bytes that do not decode are copied through unchanged, so a text with invalid UTF-8 keeps
  // those bytes in place.
  size_t i = 0;
  while (i < text.size()) {
    // A run of ASCII is mapped in place, without growing the string byte by byte.
    if (const size_t run = AsciiPrefix(text.substr(i)); run > 0) {
      const size_t at = out.size();
      out.resize(at + run);
      for (size_t k = 0; k < run; ++k) {
        // The ASCII branch of each mapping must return an ASCII value, because the result is
        // written into a single byte already reserved.
        out[at + k] = static_cast<char>(map(static_cast<unsigned char>(text[i + k])));
      }
      i += run;
      continue;
    }
    auto [rune, size] = DecodeRune(text.substr(i));
    if (rune == kRuneError && size == 1) {
      out += text[i];
    } else {
      // A mapped character can change its encoded length, such as U+212A (three bytes) lowering to
      // 'k' (one byte). The output length can therefore differ from the input length.
      AppendRune(out, map(rune));
    }
    i += size;
  }
}

template <class Map>
std::string MapRunes(std::string_view text, Map map) {
  std::string out;
  // The reserve is only a first guess at the size, since mapped characters can grow or shrink.
  out.reserve(text.size());
  AppendMapped(out, text, map);
  return out;
}
}  // namespace

// Lambdas rather than function pointers, with ASCII mapped in the lambda itself, so that the
// mapping of ASCII runs is inlined.
void AppendLower(std::string& out, std::string_view text) {
  AppendMapped(out, text, [](char32_t rune) -> char32_t {
    if (rune < 0x80) return (rune >= 'A' && rune <= 'Z') ? rune + 32 : rune;
    return ToLowerRune(rune);
  });
}

std::string ToLower(std::string_view text) {
  return MapRunes(text, [](char32_t rune) -> char32_t {
    if (rune < 0x80) return (rune >= 'A' && rune <= 'Z') ? rune + 32 : rune;
    return ToLowerRune(rune);
  });
}
std::string ToUpper(std::string_view text) {
  return MapRunes(text, [](char32_t rune) -> char32_t {
    if (rune < 0x80) return (rune >= 'a' && rune <= 'z') ? rune - 32 : rune;
    return ToUpperRune(rune);
  });
}

std::vector<std::string_view> Fields(std::string_view text) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && IsSpace(static_cast<unsigned char>(text[i]))) ++i;
    size_t start = i;
    while (i < text.size() && !IsSpace(static_cast<unsigned char>(text[i]))) ++i;
    // A piece is pushed only when it is non-empty, so leading, trailing or repeated white space
    // yields no empty fields.
    if (i > start) out.push_back(text.substr(start, i - start));
  }
  return out;
}

std::string_view TrimSpace(std::string_view text) {
  while (!text.empty()) {
    auto [rune, size] = DecodeRune(text);
    // An invalid byte stops the trim even though it decodes to a value, so broken text is never
    // removed.
    if (!IsSpace(rune) || (rune == kRuneError && size == 1)) break;
    text.remove_prefix(size);
  }
  while (!text.empty()) {
    // Step back over one UTF-8 sequence.
    size_t start = text.size() - 1;
    // The scan moves back over at most three continuation bytes to reach a possible lead byte. For
    // example, a text ending in E3 80 80 (U+3000) starts its decode three bytes from the end.
    while (start > 0 && text.size() - start < 4 &&
           (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
      --start;
    auto [rune, size] = DecodeRune(text.substr(start));
    // The decoded sequence must end exactly at the end of the text. Stray continuation bytes
    // therefore stop the trim instead of being taken as part of a space.
    if (start + size != text.size() || !IsSpace(rune)) break;
    text.remove_suffix(size);
  }
  return text;
}

std::string ToValidUTF8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    auto [rune, size] = DecodeRune(text.substr(i));
    // Each bad byte gets its own U+FFFD. For example, "\xC3A" becomes U+FFFD followed by 'A'.
    if (rune == kRuneError && size == 1) {
      AppendRune(out, kRuneError);
    } else {
      out.append(text.substr(i, size));
    }
    i += size;
  }
  return out;
}

std::string_view TruncateUTF8(std::string_view text, size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  size_t end = max_bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

namespace {
char LowerAsciiByte(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// How rare a byte is in source text and prose: bytes that come early in the list are common,
// bytes missing from it are rare.
int Rarity(char c) {
  static constexpr std::string_view kCommonFirst =
      " etaoinsrlcdhupmfgy.,_-()\n\t;=:\"'/{}bvw0123456789k[]<>*x+j&|!q?z\\$#%@^~`";
  size_t at = kCommonFirst.find(c);
  // Bytes missing from the list all rank as rarest, above every listed byte.
  return at == std::string_view::npos ? static_cast<int>(kCommonFirst.size()) : static_cast<int>(at);
}
}  // namespace

// For example, the needle "Get" lowers to "get", where g, e and t rank 17, 1 and 2. The rarest
// byte is g at offset 0, and the rarest of the rest is t at offset 2 (it outranks e), so rare_ is
// {0, 2}.
AsciiFoldFinder::AsciiFoldFinder(std::string_view needle) : needle_(needle), rare_{0, 0} {
  for (char& c : needle_) c = LowerAsciiByte(c);
  // The rarest byte, then the rarest at another offset; the later offset wins a tie, as the
  // ends of names and words vary more than their starts.
  auto rarest = [&](size_t skip) {
    size_t best = needle_.size();
    for (size_t i = 0; i < needle_.size(); ++i) {
      if (i == skip) continue;
      // Using >= lets a later offset of equal rarity replace an earlier one.
      if (best == needle_.size() || Rarity(needle_[i]) >= Rarity(needle_[best])) best = i;
    }
    return best;
  };
  size_t first = rarest(needle_.size());
  // A one-byte needle has no second offset, since rarest(first) would return size(). Both scanned
  // offsets are therefore 0.
  size_t second = needle_.size() > 1 ? rarest(first) : first;
  rare_[0] = std::min(first, second);
  rare_[1] = std::max(first, second);
}

// Callers check beforehand that the whole needle fits in the text at this position.
bool AsciiFoldFinder::MatchAt(const char* at) const {
  for (size_t k = 0; k < needle_.size(); ++k) {
    if (LowerAsciiByte(at[k]) != needle_[k]) return false;
  }
  return true;
}

size_t AsciiFoldFinder::Find(std::string_view text, size_t from, bool* high) const {
  const size_t n = text.size();
  const size_t m = needle_.size();
  const char* data = text.data();
  // A from past the end is clamped, so n - i below cannot wrap around.
  size_t i = std::min(from, n);
  bool seen_high = false;
#if defined(__SSE2__)
  // When the needle cannot fit in what is left of the text, the vector scan is skipped. The byte
  // loop below still records high bytes.
  if (m <= n - i) {
    const size_t last_start = n - m;
    // A letter is compared with its case bit set, so that both cases match; other bytes as they are.
    auto fold = [](char c) { return _mm_set1_epi8(c >= 'a' && c <= 'z' ? 0x20 : 0); };
    const __m128i fold0 = fold(needle_[rare_[0]]);
    const __m128i fold1 = fold(needle_[rare_[1]]);
    const __m128i want0 = _mm_set1_epi8(needle_[rare_[0]]);
    const __m128i want1 = _mm_set1_epi8(needle_[rare_[1]]);
    __m128i seen = _mm_setzero_si128();
    // Sixteen candidate starts i..i+15 at a time, while both of their rare bytes lie in text.
    for (; i + rare_[1] + 16 <= n; i += 16) {
      // The top bits of seen, ORed over every block scanned, tell whether any byte from 0x80 up
      // was passed. Bytes in the block beyond a hit are included too.
      seen = _mm_or_si128(seen, _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i)));
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + rare_[0]));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + rare_[1]));
      // Bit k is set when both rare bytes match for the candidate start i + k.
      unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(
          _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(a, fold0), want0),
                        _mm_cmpeq_epi8(_mm_or_si128(b, fold1), want1))));
      while (mask != 0) {
        const size_t at = i + static_cast<size_t>(__builtin_ctz(mask));
        // A start near the end can have both of its rare bytes inside the text but not the whole
        // needle, so it is bounded by last_start before the full compare.
        if (at <= last_start && MatchAt(data + at)) {
          if (high != nullptr) *high = _mm_movemask_epi8(seen) != 0;
          return at;
        }
        mask &= mask - 1;
      }
    }
    seen_high = _mm_movemask_epi8(seen) != 0;
  }
#endif
  // This loop carries on from wherever the vector scan stopped, and it is the whole search without
  // SSE2.
  for (; i < n; ++i) {
    if (static_cast<unsigned char>(data[i]) >= 0x80) seen_high = true;
    if (m <= n - i && MatchAt(data + i)) {
      if (high != nullptr) *high = seen_high;
      return i;
    }
  }
  if (high != nullptr) *high = seen_high;
  return std::string_view::npos;
}

size_t CountByte(std::string_view text, char c) {
  size_t count = 0;
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i want = _mm_set1_epi8(c);
  for (; i + 16 <= text.size(); i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
    // Each equal lane sets one bit of the 16-bit mask, so the popcount of the mask adds that
    // block's matches.
    count += static_cast<size_t>(__builtin_popcount(
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, want)))));
  }
#endif
  for (; i < text.size(); ++i) count += text[i] == c;
  return count;
}

bool HasPrefix(std::string_view text, std::string_view prefix) {
  // substr clamps the length, so a text shorter than prefix simply compares unequal.
  return text.substr(0, prefix.size()) == prefix;
}

bool HasSuffix(std::string_view text, std::string_view suffix) {
  // The size check comes first because substr throws when its start is past the end.
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace tavix
