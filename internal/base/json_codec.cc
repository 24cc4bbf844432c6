// The non-template parts of the record codecs: first-value parsing and scalar member reads.
#include "internal/base/json_codec.h"

#include <limits>

#include "internal/base/format.h"

namespace tavix {
namespace json_codec_internal {
namespace {

// Names the kind of a value that is not an object, for NotARecord messages; null and object fall
// to "value".
const char* KindName(const Json& value) {
  switch (value.type()) {
    case Json::value_t::array: return "array";
    case Json::value_t::string: return "string";
    case Json::value_t::boolean: return "bool";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return "number";
    default: return "value";
  }
}

// The value as a signed 64-bit integer, if it is one.
std::optional<int64_t> IntegerOf(const Json& value) {
  // Unsigned first: get<int64_t>() of a value above the signed range would wrap around.
  if (value.is_number_unsigned()) {
    // Example: 18446744073709551615 parses as unsigned and is refused here instead of being cast
    // to -1.
    uint64_t wide = value.get<uint64_t>();
    if (wide > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(wide);
  }
  // Floats fall through to nullopt even when whole, such as 2.0.
  if (value.is_number_integer()) return value.get<int64_t>();
  return std::nullopt;
}

}  // namespace

Error WrongType(std::string_view name, std::string_view type) {
  // An empty name means the value is a whole document or reply, which has no field to name.
  if (name.empty()) return Errorf("json: cannot unmarshal into a value of type %s", type);
  return Errorf("json: cannot unmarshal into field %s of type %s", name, type);
}

Error NotARecord(const Json& value, std::string_view record) {
  return Errorf("json: cannot unmarshal %s into %s", KindName(value), record);
}

Error UnknownField(std::string_view key) { return Errorf("json: unknown field %q", key); }

Status ReadScalar(const Json& value, std::string_view name, std::string& out) {
  if (!value.is_string()) return WrongType(name, "string");
  // get_ref reads the stored string in place, so the only copy is the one into out.
  out = value.get_ref<const std::string&>();
  return OkStatus();
}

Status ReadScalar(const Json& value, std::string_view name, bool& out) {
  if (!value.is_boolean()) return WrongType(name, "bool");
  out = value.get<bool>();
  return OkStatus();
}

Status ReadScalar(const Json& value, std::string_view name, int64_t& out) {
  std::optional<int64_t> number = IntegerOf(value);
  if (!number) return WrongType(name, "int");
  out = *number;
  return OkStatus();
}

Status ReadScalar(const Json& value, std::string_view name, int& out) {
  std::optional<int64_t> number = IntegerOf(value);
  // IntegerOf has already checked the int64 range; this narrows further, so 2147483648 is an "int"
  // error.
  if (!number || *number < std::numeric_limits<int>::min() ||
      *number > std::numeric_limits<int>::max())
    return WrongType(name, "int");
  out = static_cast<int>(*number);
  return OkStatus();
}

Status ReadScalar(const Json& value, std::string_view name, uint32_t& out) {
  std::optional<int64_t> number = IntegerOf(value);
  // Example: -1 or 4294967296 fails with type "uint32", while 4294967295 is accepted.
  if (!number || *number < 0 || *number > std::numeric_limits<uint32_t>::max())
    return WrongType(name, "uint32");
  out = static_cast<uint32_t>(*number);
  return OkStatus();
}

}  // namespace json_codec_internal

}  // namespace tavix
