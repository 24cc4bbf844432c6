// JSON encoding and strict decoding.
#include "internal/base/json.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <limits>

#include "internal/base/format.h"
#include "internal/base/text.h"

namespace tavix {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// For each byte: bit 0 set when it is written as it is, bit 1 the same when HTML characters are
// escaped too.
constexpr std::array<unsigned char, 256> MakePlainBytes() {
  // Entries left zero (controls below 0x20, quote, backslash and every byte from 0x80) always
  // leave the fast copy and are escaped or decoded as runes.
  std::array<unsigned char, 256> table{};
  for (int c = 0x20; c < 0x80; ++c) {
    if (c == '"' || c == '\\') continue;
    const bool html = c == '<' || c == '>' || c == '&';
    // Example: '<' gets 1, so it passes mask 1 (used without HTML escaping) but fails mask 2 (used
    // with it); other printable ASCII gets 3 and passes both.
    table[c] = html ? 1 : 3;
  }
  return table;
}
constexpr std::array<unsigned char, 256> kPlainBytes = MakePlainBytes();

// True when none of 8 bytes needs escaping: no quote, backslash, control, non-ASCII byte and,
// when asked, no "<", ">" or "&".
inline bool PlainWord(const unsigned char* at, bool escape_html) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHighs = 0x8080808080808080ull;
  uint64_t word;
  std::memcpy(&word, at, 8);
  auto has = [&](unsigned char c) {
    // x has a zero byte wherever word holds c, and (x - kOnes) & ~x sets the high bit of each such
    // byte; a byte above a real zero may be flagged too, which only sends the word through the
    // byte loop.
    const uint64_t x = word ^ (kOnes * c);
    return (x - kOnes) & ~x;
  };
  // Per byte, subtracting 0x20 borrows into the high bit only for bytes below 0x20, masked by
  // ~word; OR-ing word itself flags every byte whose high bit is set, that is non-ASCII.
  uint64_t special = has('"') | has('\\') | ((word - kOnes * 0x20) & ~word) | word;
  if (escape_html) special |= has('<') | has('>') | has('&');
  return (special & kHighs) == 0;
}

void EncodeString(std::string& out, std::string_view text, bool escape_html) {
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const size_t size = text.size();
  const unsigned char plain = escape_html ? 2 : 1;
  size_t i = 0;
  while (i < text.size()) {
    // Bytes written as they are go out as one piece.
    size_t run = i;
    while (size - run >= 8 && PlainWord(bytes + run, escape_html)) run += 8;
    while (run < size && (kPlainBytes[bytes[run]] & plain) != 0) ++run;
    out.append(text.data() + i, run - i);
    i = run;
    if (i == size) break;
    const unsigned char c = bytes[i];
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 15];
      }
      ++i;
      continue;
    }
    // A byte from 0x80 starts a rune; DecodeRune gives its code point and its width in bytes.
    auto [rune, width] = DecodeRune(text.substr(i));
    if (rune == kRuneError && width == 1) {
      out += "\\ufffd";
    } else if (rune == 0x2028 || rune == 0x2029) {
      out += rune == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      out.append(text.substr(i, width));
    }
    i += width;
  }
  out += '"';
}

void Encode(std::string& out, const Json& value, bool escape_html) {
  switch (value.type()) {
    case Json::value_t::null: out += "null"; break;
    case Json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; break;
    // Integers go through std::to_string so every digit is exact; floats use the library's own
    // dump.
    case Json::value_t::number_integer: out += std::to_string(value.get<int64_t>()); break;
    case Json::value_t::number_unsigned: out += std::to_string(value.get<uint64_t>()); break;
    case Json::value_t::number_float: out += value.dump(); break;
    case Json::value_t::string: EncodeString(out, value.get_ref<const std::string&>(), escape_html); break;
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& item : value) {
        if (!first) out += ',';
        first = false;
        Encode(out, item, escape_html);
      }
      out += ']';
      break;
    }
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, item] : value.items()) {
        if (!first) out += ',';
        first = false;
        EncodeString(out, key, escape_html);
        out += ':';
        Encode(out, item, escape_html);
      }
      out += '}';
      break;
    }
    case Json::value_t::binary:
    // These kinds have no JSON text of their own and are written as null.
    case Json::value_t::discarded: out += "null"; break;
  }
}

Error WrongType(std::string_view name, std::string_view want) {
  return Errorf("json: cannot unmarshal into field %s of type %s", name, want);
}

}  // namespace

std::string EncodeJson(const Json& value, JsonEncodeOptions options) {
  std::string out;
  Encode(out, value, options.escape_html);
  return out;
}

namespace {

// Builds the document like the library's own builder, but stops at the first array or object
// that would nest deeper than kMaxJsonDepth, before anything deeper is read.
class DepthLimitedBuilder {
 public:
  // With exceptions off, the wrapped builder reports failures through its return values, which
  // sax_parse turns into a false result.
  explicit DepthLimitedBuilder(Json& out) : dom_(out, /*allow_exceptions_=*/false) {}

  bool null() { return dom_.null(); }
  bool boolean(bool value) { return dom_.boolean(value); }
  bool number_integer(Json::number_integer_t value) { return dom_.number_integer(value); }
  bool number_unsigned(Json::number_unsigned_t value) { return dom_.number_unsigned(value); }
  bool number_float(Json::number_float_t value, const std::string& text) {
    return dom_.number_float(value, text);
  }
  bool string(std::string& value) { return dom_.string(value); }
  bool binary(Json::binary_t& value) { return dom_.binary(value); }
  // Enter runs first, so a container that is too deep is refused before the builder opens it, and
  // parsing stops at the false return.
  bool start_object(size_t size) { return Enter() && dom_.start_object(size); }
  bool end_object() {
    // Each close undoes the Enter of its matching open, so depth_ counts the containers currently
    // open.
    --depth_;
    return dom_.end_object();
  }
  bool start_array(size_t size) { return Enter() && dom_.start_array(size); }
  bool end_array() {
    --depth_;
    return dom_.end_array();
  }
  bool key(std::string& name) { return dom_.key(name); }
  bool parse_error(size_t position, const std::string& token,
                   const nlohmann::detail::exception& error) {
    return dom_.parse_error(position, token, error);
  }

  bool too_deep() const { return too_deep_; }

 private:
  bool Enter() {
    // too_deep_ stays set once reached: with kMaxJsonDepth at 128, the 129th container open at the
    // same time trips it.
    if (++depth_ > kMaxJsonDepth) too_deep_ = true;
    return !too_deep_;
  }

  nlohmann::detail::json_sax_dom_parser<Json> dom_;
  size_t depth_ = 0;
  bool too_deep_ = false;
};

Result<Json> Parse(std::string_view text, bool whole_text) {
  Json value;
  DepthLimitedBuilder builder(value);
  // Strict mode refuses any data other than white space after the value; without it, parsing ends
  // after the first value.
  bool ok = Json::sax_parse(text.begin(), text.end(), &builder,
                            nlohmann::detail::input_format_t::json, /*strict=*/whole_text);
  // Checked before ok: a depth refusal also makes sax_parse fail, and the depth error is the one
  // reported rather than "invalid JSON".
  if (builder.too_deep()) return JsonTooDeep();
  // The parser's own message would need exceptions.
  if (!ok || value.is_discarded()) return Error("invalid JSON");
  return value;
}

}  // namespace

Error JsonTooDeep() { return Errorf("json: nesting deeper than %d levels", kMaxJsonDepth); }

Result<Json> ParseJson(std::string_view text) { return Parse(text, /*whole_text=*/true); }

Result<Json> ParseFirstJson(std::string_view text) { return Parse(text, /*whole_text=*/false); }

Status CheckKnownMembers(const Json& object, std::initializer_list<std::string_view> names) {
  if (!object.is_object()) return Error("json: expected an object");
  for (const auto& [key, item] : object.items()) {
    bool known = false;
    // Each key is compared with every name, so the key reported is the first one, in object order,
    // that is absent from names.
    for (std::string_view name : names) known = known || name == key;
    if (!known) return Errorf("json: unknown field %q", key);
  }
  return OkStatus();
}

Status ReadString(const Json& object, std::string_view name, std::string& out) {
  auto it = object.find(name);
  // Missing and null are treated alike: out keeps what the caller put there.
  if (it == object.end() || it->is_null()) return OkStatus();
  if (!it->is_string()) return WrongType(name, "string");
  out = it->get<std::string>();
  return OkStatus();
}

Status ReadBool(const Json& object, std::string_view name, bool& out) {
  auto it = object.find(name);
  if (it == object.end() || it->is_null()) return OkStatus();
  if (!it->is_boolean()) return WrongType(name, "bool");
  out = it->get<bool>();
  return OkStatus();
}

Status ReadInt(const Json& object, std::string_view name, int64_t& out) {
  auto it = object.find(name);
  if (it == object.end() || it->is_null()) return OkStatus();
  if (it->is_number_integer()) {
    out = it->get<int64_t>();
    return OkStatus();
  }
  // A value parsed as unsigned fits only up to INT64_MAX; 9223372036854775808 is a type error
  // rather than a negative number. Floats, even 1.0, never match.
  if (it->is_number_unsigned() && it->get<uint64_t>() <= std::numeric_limits<int64_t>::max()) {
    out = static_cast<int64_t>(it->get<uint64_t>());
    return OkStatus();
  }
  return WrongType(name, "int");
}

Status ReadInt(const Json& object, std::string_view name, int& out) {
  // Seeding wide with out means a missing or null member writes the old value back unchanged.
  int64_t wide = out;
  TAVIX_RETURN_IF_ERROR(ReadInt(object, name, wide));
  // Example: 3000000000 reads as an int64 but fails here as an int.
  if (wide < std::numeric_limits<int>::min() || wide > std::numeric_limits<int>::max())
    return WrongType(name, "int");
  out = static_cast<int>(wide);
  return OkStatus();
}

}  // namespace tavix
