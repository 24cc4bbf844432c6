// Reading a record of scalar members straight from the parser. A file of its own: stream events
// go through here in bulk, and the parser is optimised best in a unit that holds nothing else.
#include <span>

#include "internal/base/json_codec.h"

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

}  // namespace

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
