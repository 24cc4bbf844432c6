// Reading a record of scalar members straight from the parser. A file of its own: stream events
// go through here in bulk, and the parser is optimised best in a unit that holds nothing else.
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

// The first byte from p on that a string cannot simply copy: a quote, a backslash, a control or
// a byte of a multi-byte character; end when there is none. Eight bytes at a time: in each
// test below the lowest flagged byte is exact, which is the only one used.
[[gnu::always_inline]] inline const char* FindSpecial(const char* p, const char* end) {
#if defined(__SSE2__)
  // Sixteen at a time where the processor has the instructions: a signed comparison with 0x20
  // flags the controls and every byte of 0x80 and above at once.
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i slash = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(0x20);
  while (end - p >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i special = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, slash)),
        _mm_cmplt_epi8(bytes, space));
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(special));
    if (mask != 0) return p + std::countr_zero(mask);
    p += 16;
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
    auto c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) return p;
  }
  return end;
}

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The four hex digits at p as a code unit, or -1.
[[gnu::always_inline]] inline int32_t HexUnit(const char* p) {
  int32_t code = 0;
  for (int i = 0; i < 4; ++i) {
    const int digit = Hex(p[i]);
    if (digit < 0) return -1;
    code = code << 4 | digit;
  }
  return code;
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
      : p_(text.data()), end_(text.data() + text.size()), keys_(keys), targets_(targets),
        met_(met), refuse_unknown_(refuse_unknown) {}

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
    p_ = FindSpecial(p_, end_);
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

  // The rest of a string after its opening quote, unescaped into out. Runs without escapes are
  // copied whole; out keeps its room from one record to the next.
  bool String(std::string& out) {
    // The text is never longer than what is left of the input: write into that much room.
    const auto room = static_cast<size_t>(end_ - p_);
    if (out.size() < room) out.resize(room);
    char* const base = out.data();
    char* w = base;
    const char* run = p_;
    for (;;) {
      p_ = FindSpecial(p_, end_);
      if (p_ == end_) return false;
      auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        const auto n = static_cast<size_t>(p_ - run);
        std::memcpy(w, run, n);
        w += n;
        ++p_;
        out.resize(static_cast<size_t>(w - base));
        return true;
      }
      if (c >= 0x80) {
        // Two-byte characters (accented letters) inline, longer ones through DecodeRune.
        if (c >= 0xC2 && c <= 0xDF && end_ - p_ >= 2 &&
            (static_cast<unsigned char>(p_[1]) & 0xC0) == 0x80) {
          p_ += 2;
          continue;
        }
        auto [rune, size] = DecodeRune(std::string_view(p_, static_cast<size_t>(end_ - p_)));
        if (rune == kRuneError && size == 1) return false;
        p_ += size;
        continue;
      }
      if (c < 0x20) return false;
      // A backslash: the run before it goes out as it is.
      const auto n = static_cast<size_t>(p_ - run);
      std::memcpy(w, run, n);
      w += n;
      if (end_ - p_ < 2) return false;
      const char escape = p_[1];
      p_ += 2;
      switch (escape) {
        case '"': *w++ = '"'; break;
        case '\\': *w++ = '\\'; break;
        case '/': *w++ = '/'; break;
        case 'b': *w++ = '\b'; break;
        case 'f': *w++ = '\f'; break;
        case 'n': *w++ = '\n'; break;
        case 'r': *w++ = '\r'; break;
        case 't': *w++ = '\t'; break;
        case 'u': {
          // Six bytes of escape become at most three of text, twelve at most four.
          if (end_ - p_ < 4) return false;
          const int32_t code = HexUnit(p_);
          if (code < 0) return false;
          p_ += 4;
          if (code >= 0xDC00 && code <= 0xDFFF) return false;  // a lone low half
          if (code >= 0xD800 && code <= 0xDBFF) {
            // A high half counts only with a low half escaped right after it.
            if (end_ - p_ < 6 || p_[0] != '\\' || p_[1] != 'u') return false;
            const int32_t low = HexUnit(p_ + 2);
            if (low < 0xDC00 || low > 0xDFFF) return false;
            p_ += 6;
            w = PutRune(w, 0x10000 + ((static_cast<char32_t>(code) - 0xD800) << 10) +
                               (static_cast<char32_t>(low) - 0xDC00));
          } else {
            w = PutRune(w, static_cast<char32_t>(code));
          }
          break;
        }
        default: return false;
      }
      run = p_;
    }
  }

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
