// Reading a record of scalar members, or a single string, straight from the text. A file of its
// own: stream events go through here in bulk, and the parser is optimised best in a unit that
// holds nothing else.
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "internal/base/json_codec.h"
#include "internal/base/text.h"

namespace tavix::json_codec_internal {
namespace {

// Collects the top value and the last value of each named top-level member, for ParseFlat.
class FlatReader {
 public:
  FlatReader(std::span<const std::string_view> keys, std::span<FlatValue> slots, FlatValue& top,
             std::optional<std::string>* unknown)
      : keys_(keys), slots_(slots), top_(top), unknown_(unknown), pending_(keys.size()) {}

  bool null() {
    Place(Json::value_t::null);
    return true;
  }
  bool boolean(bool value) {
    if (FlatValue* slot = Place(Json::value_t::boolean)) slot->flag = value;
    return true;
  }
  bool number_integer(Json::number_integer_t value) {
    if (FlatValue* slot = Place(Json::value_t::number_integer)) slot->integer = value;
    return true;
  }
  bool number_unsigned(Json::number_unsigned_t value) {
    if (FlatValue* slot = Place(Json::value_t::number_unsigned)) slot->natural = value;
    return true;
  }
  bool number_float(Json::number_float_t value, const std::string&) {
    if (FlatValue* slot = Place(Json::value_t::number_float)) slot->real = value;
    return true;
  }
  bool string(std::string& value) {
    if (FlatValue* slot = Place(Json::value_t::string)) slot->text = std::move(value);
    return true;
  }
  bool binary(Json::binary_t&) { return null(); }  // never met in JSON text
  bool start_object(size_t) { return Open(Json::value_t::object); }
  bool end_object() { return Close(); }
  bool start_array(size_t) { return Open(Json::value_t::array); }
  bool end_array() { return Close(); }
  bool key(std::string& name) {
    if (depth_ != 1) return true;
    const size_t none = keys_.size();
    pending_ = none;
    for (size_t i = 0; i < none && pending_ == none; ++i) {
      if (keys_[i] == name) pending_ = i;
    }
    if (pending_ == none && unknown_ != nullptr && !*unknown_) *unknown_ = name;
    return true;
  }
  bool parse_error(size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  bool too_deep() const { return too_deep_; }

 private:
  // Where a value of this kind is kept: the top value, a named member's slot, or nowhere.
  FlatValue* Place(Json::value_t kind) {
    FlatValue* slot = nullptr;
    if (depth_ == 0) {
      slot = &top_;
    } else if (depth_ == 1 && pending_ != keys_.size()) {
      slot = &slots_[pending_];
      pending_ = keys_.size();
    }
    if (slot != nullptr) slot->kind = kind;
    return slot;
  }
  bool Open(Json::value_t kind) {
    Place(kind);
    if (++depth_ > kMaxJsonDepth) too_deep_ = true;
    return !too_deep_;
  }
  bool Close() {
    --depth_;
    return true;
  }

  std::span<const std::string_view> keys_;
  std::span<FlatValue> slots_;
  FlatValue& top_;
  std::optional<std::string>* unknown_;
  size_t depth_ = 0;
  bool too_deep_ = false;
  size_t pending_;
};

#if defined(__SSE2__)
// Which of sixteen bytes a string cannot simply copy (see FindSpecial), one bit each, the first
// byte lowest. A signed comparison with 0x20 flags the controls and every byte of 0x80 and above
// at once.
[[gnu::always_inline]] inline unsigned SpecialMask(__m128i bytes) {
  const __m128i quote = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('"'));
  const __m128i slash = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'));
  const __m128i special =
      _mm_or_si128(_mm_or_si128(quote, slash), _mm_cmplt_epi8(bytes, _mm_set1_epi8(0x20)));
  return static_cast<unsigned>(_mm_movemask_epi8(special));
}
#endif

[[gnu::always_inline]] inline bool Special(unsigned char c) {
  return c == '"' || c == '\\' || c < 0x20 || c >= 0x80;
}

// The first byte from p on that a string cannot simply copy: a quote, a backslash, a control or
// a byte of a multi-byte character; end when there is none. Eight bytes at a time: in each
// test below the lowest flagged byte is exact, which is the only one used. Bytes from floor on
// may be read: the last few of a string are then tested with the sixteen that end it.
[[gnu::always_inline]] inline const char* FindSpecial(const char* p, const char* end,
                                                      const char* floor) {
#if defined(__SSE2__)
  // Sixteen at a time where the processor has the instructions.
  while (end - p >= 16) {
    const unsigned mask = SpecialMask(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    if (mask != 0) return p + std::countr_zero(mask);
    p += 16;
  }
  if (p < end && end - floor >= 16) {
    const __m128i last = _mm_loadu_si128(reinterpret_cast<const __m128i*>(end - 16));
    const unsigned mask = SpecialMask(last) >> (16 - (end - p));
    return mask != 0 ? p + std::countr_zero(mask) : end;
  }
#endif
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHighs = 0x8080808080808080ull;
  while (end - p >= 8) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    const uint64_t quote = word ^ (kOnes * '"');
    const uint64_t slash = word ^ (kOnes * '\\');
    const uint64_t special = (((quote - kOnes) & ~quote) | ((slash - kOnes) & ~slash) |
                              ((word - kOnes * 0x20) & ~word) | word) &
                             kHighs;
    if (special != 0) {
      // The first byte in memory is the lowest on little-endian machines.
      if constexpr (std::endian::native == std::endian::little) {
        return p + (std::countr_zero(special) >> 3);
      } else {
        break;
      }
    }
    p += 8;
  }
  for (; p < end; ++p) {
    if (Special(static_cast<unsigned char>(*p))) return p;
  }
  return end;
}

// Copies n bytes, fewer than sixteen, reading and writing no others.
[[gnu::always_inline]] inline void CopyShort(char* w, const char* p, size_t n) {
  if (n >= 8) {
    std::memcpy(w, p, 8);
    std::memcpy(w + n - 8, p + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(w, p, 4);
    std::memcpy(w + n - 4, p + n - 4, 4);
  } else {
    for (size_t i = 0; i < n; ++i) w[i] = p[i];
  }
}

// FindSpecial that also copies the bytes it passes to w and moves w past them. Sixteen bytes
// are stored at a time whatever the stop, so w needs sixteen bytes of room beyond the copy.
[[gnu::always_inline]] inline const char* CopyToSpecial(const char* p, const char* end,
                                                        const char* floor, char*& w) {
#if defined(__SSE2__)
  while (end - p >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(w), bytes);
    const unsigned mask = SpecialMask(bytes);
    if (mask != 0) {
      const int n = std::countr_zero(mask);
      w += n;
      return p + n;
    }
    p += 16;
    w += 16;
  }
#endif
  const char* stop = FindSpecial(p, end, floor);
  const auto n = static_cast<size_t>(stop - p);
  if (n < 16) {
    CopyShort(w, p, n);
  } else {
    std::memcpy(w, p, n);
  }
  w += n;
  return stop;
}

// The value of each byte as a hex digit, or -1.
constexpr std::array<int8_t, 256> kHexDigits = [] {
  std::array<int8_t, 256> table{};
  for (int c = 0; c < 256; ++c) {
    table[c] = c >= '0' && c <= '9'   ? static_cast<int8_t>(c - '0')
               : c >= 'a' && c <= 'f' ? static_cast<int8_t>(c - 'a' + 10)
               : c >= 'A' && c <= 'F' ? static_cast<int8_t>(c - 'A' + 10)
                                      : int8_t{-1};
  }
  return table;
}();

// The four hex digits at p as a code unit, or -1: a byte that is no digit makes the whole
// value negative.
[[gnu::always_inline]] inline int32_t HexUnit(const char* p) {
  auto digit = [&](int i) -> int32_t { return kHexDigits[static_cast<unsigned char>(p[i])]; };
  const int32_t code = digit(0) << 12 | digit(1) << 8 | digit(2) << 4 | digit(3);
  return (digit(0) | digit(1) | digit(2) | digit(3)) < 0 ? -1 : code;
}

// Writes a valid code point as UTF-8 at w; returns the end of what it wrote.
char* PutRune(char* w, char32_t rune) {
  if (rune < 0x80) {
    *w++ = static_cast<char>(rune);
  } else if (rune < 0x800) {
    *w++ = static_cast<char>(0xC0 | (rune >> 6));
    *w++ = static_cast<char>(0x80 | (rune & 0x3F));
  } else if (rune < 0x10000) {
    *w++ = static_cast<char>(0xE0 | (rune >> 12));
    *w++ = static_cast<char>(0x80 | ((rune >> 6) & 0x3F));
    *w++ = static_cast<char>(0x80 | (rune & 0x3F));
  } else {
    *w++ = static_cast<char>(0xF0 | (rune >> 18));
    *w++ = static_cast<char>(0x80 | ((rune >> 12) & 0x3F));
    *w++ = static_cast<char>(0x80 | ((rune >> 6) & 0x3F));
    *w++ = static_cast<char>(0x80 | (rune & 0x3F));
  }
  return w;
}

// Past the character of two or more bytes at p, or nullptr when the bytes are not valid UTF-8
// (over-long forms and encoded surrogates included), which the parser refuses.
[[gnu::always_inline]] inline const char* SkipRune(const char* p, const char* end) {
  // Two-byte characters (accented letters) inline, longer ones through DecodeRune.
  const auto c = static_cast<unsigned char>(*p);
  if (c >= 0xC2 && c <= 0xDF && end - p >= 2 && (static_cast<unsigned char>(p[1]) & 0xC0) == 0x80) {
    return p + 2;
  }
  auto [rune, size] = DecodeRune(std::string_view(p, static_cast<size_t>(end - p)));
  if (rune == kRuneError && size == 1) return nullptr;
  return p + size;
}

// Writes the text of the escape at p (its backslash) at w; returns the byte after the escape,
// or nullptr for one the parser refuses. Six bytes of escape become at most three of text,
// twelve at most four, so the text never outgrows the escape.
const char* Unescape(const char* p, const char* end, char*& w) {
  if (end - p < 2) return nullptr;
  const char escape = p[1];
  p += 2;
  switch (escape) {
    case '"': *w++ = '"'; return p;
    case '\\': *w++ = '\\'; return p;
    case '/': *w++ = '/'; return p;
    case 'b': *w++ = '\b'; return p;
    case 'f': *w++ = '\f'; return p;
    case 'n': *w++ = '\n'; return p;
    case 'r': *w++ = '\r'; return p;
    case 't': *w++ = '\t'; return p;
    case 'u': break;
    default: return nullptr;
  }
  if (end - p < 4) return nullptr;
  const int32_t code = HexUnit(p);
  if (code < 0) return nullptr;
  p += 4;
  if (code >= 0xDC00 && code <= 0xDFFF) return nullptr;  // a lone low half
  if (code < 0xD800 || code > 0xDBFF) {
    w = PutRune(w, static_cast<char32_t>(code));
    return p;
  }
  // A high half counts only with a low half escaped right after it.
  if (end - p < 6 || p[0] != '\\' || p[1] != 'u') return nullptr;
  const int32_t low = HexUnit(p + 2);
  if (low < 0xDC00 || low > 0xDFFF) return nullptr;
  w = PutRune(w, 0x10000 + ((static_cast<char32_t>(code) - 0xD800) << 10) +
                     (static_cast<char32_t>(low) - 0xDC00));
  return p + 6;
}

// Reads a string from p, just past its opening quote, to its closing quote, and checks it as
// the parser does: known escapes, surrogate halves in pairs, no control characters, valid
// UTF-8. The bytes from floor (at most p) to end may be read. The text is copied into scratch as
// it is read (scratch only ever grows, so that a reader of many strings allocates once) and is a
// view of scratch when the string holds an escape, else of the input itself. Returns the closing
// quote, or nullptr when the parser would refuse the string or it does not end before end.
const char* ReadString(const char* p, const char* end, const char* floor, std::string& scratch,
                       std::string_view& text) {
  // The text is never longer than the input it comes from; the sixteen bytes beyond are for
  // CopyToSpecial.
  const char* const start = p;
  const auto room = static_cast<size_t>(end - start) + 16;
  if (scratch.size() < room) scratch.resize(room);
  char* const base = scratch.data();
  char* w = base;
  bool escaped = false;
  for (;;) {
    p = CopyToSpecial(p, end, floor, w);
    if (p == end) return nullptr;
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"') {
      text = escaped ? std::string_view(base, static_cast<size_t>(w - base))
                     : std::string_view(start, static_cast<size_t>(p - start));
      return p;
    }
    if (c == '\\') {
      escaped = true;
      p = Unescape(p, end, w);
      if (p == nullptr) return nullptr;
    } else if (c < 0x20) {
      return nullptr;
    } else {
      const char* next = SkipRune(p, end);
      if (next == nullptr) return nullptr;
      while (p < next) *w++ = *p++;
    }
  }
}

// The common shape of a streamed record, read without the general parser and straight into the
// record: one object whose members are text, true or false, keys of plain ASCII, each value of
// the kind its member holds. Anything else (null, numbers, nested values, lone surrogate
// escapes, a member of the wrong kind, an unknown member when those are refused, text the
// parser would refuse) makes it give up, and the caller reads the text the general way from the
// start, so results and errors are the parser's own.
class FastFlatReader {
 public:
  FastFlatReader(std::string_view text, std::span<const std::string_view> keys,
                 std::span<const FlatTarget> targets, std::span<bool> met, bool refuse_unknown)
      : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()), keys_(keys),
        targets_(targets), met_(met), refuse_unknown_(refuse_unknown) {}

  bool Read() {
    SkipSpace();
    if (p_ == end_ || *p_ != '{') return false;
    ++p_;
    SkipSpace();
    if (p_ < end_ && *p_ == '}') {
      ++p_;
    } else {
      for (;;) {
        if (!Member()) return false;
        SkipSpace();
        if (p_ == end_) return false;
        if (*p_ == '}') {
          ++p_;
          break;
        }
        if (*p_ != ',') return false;
        ++p_;
        SkipSpace();
      }
    }
    SkipSpace();
    return p_ == end_;
  }

 private:
  static bool Space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
  void SkipSpace() {
    while (p_ < end_ && Space(*p_)) ++p_;
  }

  // The index of the key name, or keys_.size(): by length and first byte before the bytes.
  size_t Find(std::string_view name) const {
    for (size_t i = 0; i < keys_.size(); ++i) {
      const std::string_view key = keys_[i];
      if (key.size() != name.size() || (!key.empty() && key[0] != name[0])) continue;
      size_t at = 1;
      while (at < key.size() && key[at] == name[at]) ++at;
      if (at >= key.size()) return i;
    }
    return keys_.size();
  }

  // One "key": value pair.
  bool Member() {
    if (p_ == end_ || *p_ != '"') return false;
    const char* start = ++p_;
    p_ = FindSpecial(p_, end_, begin_);
    if (p_ == end_ || *p_ != '"') return false;  // other keys are the parser's
    const size_t index = Find(std::string_view(start, static_cast<size_t>(p_ - start)));
    ++p_;
    SkipSpace();
    if (p_ == end_ || *p_ != ':') return false;
    ++p_;
    SkipSpace();
    const FlatTarget* target = index < keys_.size() ? &targets_[index] : nullptr;
    if (target == nullptr && refuse_unknown_) return false;
    if (p_ == end_) return false;
    switch (*p_) {
      case '"': {
        ++p_;
        if (target == nullptr) return String(scratch_);
        if (target->kind != FlatTarget::Kind::kText) return false;
        met_[index] = true;
        return String(*static_cast<std::string*>(target->place));
      }
      case 't':
      case 'f': {
        const bool value = *p_ == 't';
        if (!Literal(value ? "true" : "false")) return false;
        if (target == nullptr) return true;
        if (target->kind != FlatTarget::Kind::kFlag) return false;
        met_[index] = true;
        *static_cast<bool*>(target->place) = value;
        return true;
      }
      default:
        return false;
    }
  }

  bool Literal(std::string_view word) {
    if (static_cast<size_t>(end_ - p_) < word.size() ||
        std::memcmp(p_, word.data(), word.size()) != 0) {
      return false;
    }
    p_ += word.size();
    return true;
  }

  // The rest of a string after its opening quote into out, which serves as the scratch room
  // of ReadString too, so that it keeps its room from one record to the next.
  bool String(std::string& out) {
    std::string_view text;
    const char* quote = ReadString(p_, end_, begin_, out, text);
    if (quote == nullptr) return false;
    p_ = quote + 1;
    if (text.data() == out.data()) {
      out.resize(text.size());
    } else {
      out.assign(text);
    }
    return true;
  }

  const char* const begin_;
  const char* p_;
  const char* const end_;
  std::span<const std::string_view> keys_;
  std::span<const FlatTarget> targets_;
  std::span<bool> met_;
  const bool refuse_unknown_;
  std::string scratch_;
};

}  // namespace

bool ReadFlatInPlace(std::string_view text, std::span<const std::string_view> keys,
                     std::span<const FlatTarget> targets, std::span<bool> met,
                     bool refuse_unknown) {
  return FastFlatReader(text, keys, targets, met, refuse_unknown).Read();
}

Json FlatValue::Take() && {
  switch (kind) {
    case Json::value_t::string: return Json(std::move(text));
    case Json::value_t::object: return Json::object();
    case Json::value_t::array: return Json::array();
    case Json::value_t::boolean: return Json(flag);
    case Json::value_t::number_integer: return Json(integer);
    case Json::value_t::number_unsigned: return Json(natural);
    case Json::value_t::number_float: return Json(real);
    default: return Json(nullptr);
  }
}

Status ParseFlat(std::string_view text, std::span<const std::string_view> keys,
                 std::span<FlatValue> slots, FlatValue& top, std::optional<std::string>* unknown) {
  FlatReader reader(keys, slots, top, unknown);
  // Bytes rather than chars give this path a parser instance of its own: the linker would
  // otherwise keep whichever copy another unit compiled, optimised for a different use.
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  bool ok = Json::sax_parse(bytes, bytes + text.size(), &reader,
                            nlohmann::detail::input_format_t::json, /*strict=*/true);
  if (reader.too_deep()) return JsonTooDeep();
  if (!ok) return Error("invalid JSON");
  return OkStatus();
}

}  // namespace tavix::json_codec_internal

namespace tavix {

bool ReadJsonString(std::string_view quoted, std::string& scratch, std::string_view& text) {
  if (quoted.size() < 2 || quoted.front() != '"') return false;
  const char* end = quoted.data() + quoted.size();
  return json_codec_internal::ReadString(quoted.data() + 1, end, quoted.data(), scratch, text) ==
         end - 1;
}

}  // namespace tavix
