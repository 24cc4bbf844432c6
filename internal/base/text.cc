// Text classes backed by utf8proc's character database.
#include "internal/base/text.h"

#include <utf8proc.h>

namespace tavix {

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
  if (text.size() < need) return {kRuneError, 1};
  for (size_t i = 1; i < need; ++i) {
    auto b = static_cast<unsigned char>(text[i]);
    if ((b & 0xC0) != 0x80) return {kRuneError, 1};
    rune = (rune << 6) | (b & 0x3F);
  }
  if (rune < min || rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) return {kRuneError, 1};
  return {rune, need};
}

void AppendRune(std::string& out, char32_t rune) {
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
    i += AsciiPrefix(text.substr(i));
    if (i >= text.size()) break;
    auto [rune, size] = DecodeRune(text.substr(i));
    if (rune == kRuneError && size == 1) return false;
    i += size;
  }
  return true;
}

size_t RuneCount(std::string_view text) {
  size_t count = 0;
  for (size_t i = 0; i < text.size(); ++count) i += DecodeRune(text.substr(i)).second;
  return count;
}

bool IsControl(char32_t rune) { return rune <= 0x1F || (rune >= 0x7F && rune <= 0x9F); }

bool HasControl(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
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
  if (rune > 0x10FFFF) return UTF8PROC_CATEGORY_CN;
  return utf8proc_category(static_cast<utf8proc_int32_t>(rune));
}
}  // namespace

bool IsPrintable(char32_t rune) {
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
  size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out += static_cast<char>(map(c));
      ++i;
      continue;
    }
    auto [rune, size] = DecodeRune(text.substr(i));
    if (rune == kRuneError && size == 1) {
      out += text[i];
    } else {
      AppendRune(out, map(rune));
    }
    i += size;
  }
}

template <class Map>
std::string MapRunes(std::string_view text, Map map) {
  std::string out;
  out.reserve(text.size());
  AppendMapped(out, text, map);
  return out;
}
}  // namespace

void AppendLower(std::string& out, std::string_view text) { AppendMapped(out, text, ToLowerRune); }

std::string ToLower(std::string_view text) { return MapRunes(text, ToLowerRune); }
std::string ToUpper(std::string_view text) { return MapRunes(text, ToUpperRune); }

std::vector<std::string_view> Fields(std::string_view text) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && IsSpace(static_cast<unsigned char>(text[i]))) ++i;
    size_t start = i;
    while (i < text.size() && !IsSpace(static_cast<unsigned char>(text[i]))) ++i;
    if (i > start) out.push_back(text.substr(start, i - start));
  }
  return out;
}

std::string_view TrimSpace(std::string_view text) {
  while (!text.empty()) {
    auto [rune, size] = DecodeRune(text);
    if (!IsSpace(rune) || (rune == kRuneError && size == 1)) break;
    text.remove_prefix(size);
  }
  while (!text.empty()) {
    // Step back over one UTF-8 sequence.
    size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 &&
           (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
      --start;
    auto [rune, size] = DecodeRune(text.substr(start));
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

bool HasPrefix(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool HasSuffix(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace tavix
