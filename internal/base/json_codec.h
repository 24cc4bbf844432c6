// Record codecs: one table of members per record gives its writer and its lenient and strict
// readers, so that a record's keys, their order and their omission rule are stated once.
//
//   constexpr auto kSource = JsonRecord<Source>("Source",
//       JsonField("path", &Source::path),
//       JsonField("startLine", &Source::startLine, kOmitEmpty));
//   Json ToJson(const Source& s) { return kSource.Write(s); }
//   Status FromJson(const Json& v, Source& s, JsonRead read) { return kSource.Read(v, s, read); }
//
// A member holds text, a boolean, an integer, Json, another record (through its own ToJson and
// FromJson, found by argument-dependent lookup), or a std::vector or std::optional of those.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "internal/base/json.h"
#include "internal/base/result.h"

namespace tavix {

// How a reader treats members that a record does not list. Replies from the server are read
// leniently (ignored); our own files strictly (refused, in nested records too). Either way a
// missing or null member leaves the target as it was, and a member of the wrong kind is an error.
enum class JsonRead { kLenient, kStrict };

// When a member is written: always, or only when it is not empty (empty text, zero, false, an
// empty list, an absent optional; an optional that holds a value is written even if that value
// is empty). A list written always is [] when empty; an absent optional written always is null.
enum class JsonWrite { kAlways, kOmitEmpty };
inline constexpr JsonWrite kOmitEmpty = JsonWrite::kOmitEmpty;

namespace json_codec_internal {

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
inline constexpr bool kIsScalar =
    std::is_same_v<T, std::string> || std::is_same_v<T, bool> || std::is_same_v<T, int> ||
    std::is_same_v<T, int64_t> || std::is_same_v<T, uint32_t>;

// "json: cannot unmarshal into field <name> of type <type>", or "into a value of type <type>"
// when name is empty (a whole reply or document)
Error WrongType(std::string_view name, std::string_view type);
// "json: cannot unmarshal <kind of value> into <record>"
Error NotARecord(const Json& value, std::string_view record);
// "json: unknown field <quoted key>"
Error UnknownField(std::string_view key);

// Scalar reads of a value that is neither missing nor null; name is the member for errors.
Status ReadScalar(const Json& value, std::string_view name, std::string& out);
Status ReadScalar(const Json& value, std::string_view name, bool& out);
Status ReadScalar(const Json& value, std::string_view name, int64_t& out);
Status ReadScalar(const Json& value, std::string_view name, int& out);
Status ReadScalar(const Json& value, std::string_view name, uint32_t& out);

}  // namespace json_codec_internal

// True when a member holding value is left out under kOmitEmpty.
template <class T>
bool IsEmptyJsonValue(const T& value) {
  using namespace json_codec_internal;
  if constexpr (std::is_same_v<T, bool>) {
    return !value;
  } else if constexpr (std::is_integral_v<T>) {
    return value == 0;
  } else if constexpr (std::is_same_v<T, std::string> || IsVector<T>::value) {
    return value.empty();
  } else if constexpr (IsOptional<T>::value) {
    return !value.has_value();
  } else {
    static_assert(IsOptional<T>::value,
                  "only text, numbers, flags, lists and optionals can be omitted");
  }
}

// The JSON form of a member's value.
template <class T>
Json WriteJsonValue(const T& value) {
  using namespace json_codec_internal;
  if constexpr (kIsScalar<T> || std::is_same_v<T, Json>) {
    return Json(value);
  } else if constexpr (IsVector<T>::value) {
    Json list = Json::array();
    for (const auto& item : value) list.push_back(WriteJsonValue(item));
    return list;
  } else if constexpr (IsOptional<T>::value) {
    return value ? WriteJsonValue(*value) : Json(nullptr);
  } else {
    return ToJson(value);  // a record
  }
}

// Reads value into out; name names the member in errors (empty for a whole document). Null
// leaves out as it was; a null list element reads as an empty element.
template <class T>
Status ReadJsonValue(const Json& value, T& out, JsonRead read, std::string_view name) {
  using namespace json_codec_internal;
  if (value.is_null()) return OkStatus();
  if constexpr (kIsScalar<T>) {
    return ReadScalar(value, name, out);
  } else if constexpr (std::is_same_v<T, Json>) {
    out = value;
    return OkStatus();
  } else if constexpr (IsVector<T>::value) {
    using Item = typename T::value_type;
    constexpr bool kText = std::is_same_v<Item, std::string>;
    if (!value.is_array()) return WrongType(name, kText ? "list of string" : "list");
    T items(value.size());
    for (size_t i = 0; i < items.size(); ++i) {
      Status status = ReadJsonValue(value[i], items[i], read, name);
      if constexpr (kText) {
        if (!status.ok()) return WrongType(name, "list of string");
      } else {
        TAVIX_RETURN_IF_ERROR(std::move(status));
      }
    }
    out = std::move(items);
    return OkStatus();
  } else if constexpr (IsOptional<T>::value) {
    typename T::value_type item{};
    TAVIX_RETURN_IF_ERROR(ReadJsonValue(value, item, read, name));
    out = std::move(item);
    return OkStatus();
  } else {
    return FromJson(value, out, read);  // a record
  }
}

// One member of record type C: its key, where it lives and when it is written.
template <class C, class M>
struct JsonFieldCodec {
  std::string_view key;
  M C::*member;
  JsonWrite write;

  template <class R>
  void Write(const R& record, Json& object) const {
    const M& value = record.*member;
    if (write == JsonWrite::kOmitEmpty && IsEmptyJsonValue(value)) return;
    object[std::string(key)] = WriteJsonValue(value);
  }
  template <class R>
  Status Read(const Json& object, R& record, JsonRead read) const {
    auto it = object.find(key);
    if (it == object.end()) return OkStatus();
    return ReadJsonValue(*it, record.*member, read, key);
  }
  bool Knows(std::string_view name) const { return name == key; }
};

template <class C, class M>
constexpr JsonFieldCodec<C, M> JsonField(std::string_view key, M C::*member,
                                         JsonWrite write = JsonWrite::kAlways) {
  return {key, member, write};
}

// The members of an embedded record (a base class), written first at the same level as the
// embedding record's own.
template <class Codec>
struct JsonEmbedCodec {
  Codec codec;

  template <class R>
  void Write(const R& record, Json& object) const {
    codec.WriteMembers(record, object);
  }
  template <class R>
  Status Read(const Json& object, R& record, JsonRead read) const {
    return codec.ReadMembers(object, record, read);
  }
  bool Knows(std::string_view name) const { return codec.Knows(name); }
};

template <class Codec>
constexpr JsonEmbedCodec<Codec> JsonEmbed(const Codec& codec) {
  return {codec};
}

// A record's codec. The name appears in errors ("json: cannot unmarshal array into Event").
template <class R, class... F>
class JsonRecordCodec {
 public:
  constexpr JsonRecordCodec(std::string_view name, F... fields) : name_(name), fields_(fields...) {}

  Json Write(const R& record) const {
    Json object = Json::object();
    WriteMembers(record, object);
    return object;
  }

  // A record reads from an object or from null (which changes nothing).
  Status Read(const Json& value, R& out, JsonRead read) const {
    if (value.is_null()) return OkStatus();
    if (!value.is_object()) return json_codec_internal::NotARecord(value, name_);
    if (read == JsonRead::kStrict) {
      for (const auto& [key, item] : value.items()) {
        if (!Knows(key)) return json_codec_internal::UnknownField(key);
      }
    }
    return ReadMembers(value, out, read);
  }

  // Decodes a whole JSON text straight from the parser, without building a document: for records
  // whose members are all scalars and that arrive in bulk (stream events). Decodes exactly as
  // ParseJson and Read do: the last of repeated members wins, nested values of other members are
  // skipped, and errors are the same.
  Result<R> ReadText(std::string_view text, JsonRead read) const;
  // The same into an existing record, whose text members keep their room: a reader of many
  // records reuses one. On failure the record holds no meaningful value.
  Status ReadTextInto(std::string_view text, R& out, JsonRead read) const;

  template <class D>
  void WriteMembers(const D& record, Json& object) const {
    std::apply([&](const auto&... field) { (field.Write(record, object), ...); }, fields_);
  }
  template <class D>
  Status ReadMembers(const Json& object, D& record, JsonRead read) const {
    Status status;
    std::apply(
        [&](const auto&... field) { ((status = field.Read(object, record, read)).ok() && ...); },
        fields_);
    return status;
  }
  bool Knows(std::string_view key) const {
    return std::apply([&](const auto&... field) { return (field.Knows(key) || ...); }, fields_);
  }

 private:
  std::string_view name_;
  std::tuple<F...> fields_;
};

template <class R, class... F>
constexpr JsonRecordCodec<R, F...> JsonRecord(std::string_view name, F... fields) {
  return JsonRecordCodec<R, F...>(name, fields...);
}

// Encodes any value a member may hold, as EncodeJson does.
template <class T>
std::string EncodeJsonValue(const T& value, JsonEncodeOptions options = {}) {
  return EncodeJson(WriteJsonValue(value), options);
}

// Parses a whole JSON text (trailing data refused) and reads it into a value of type T.
template <class T>
Result<T> DecodeJsonValue(std::string_view text, JsonRead read) {
  Json value = TAVIX_TRY(ParseJson(text));
  T out{};
  TAVIX_RETURN_IF_ERROR(ReadJsonValue(value, out, read, ""));
  return out;
}

namespace json_codec_internal {

template <class F>
struct IsFlatField : std::false_type {};
template <class C, class M>
struct IsFlatField<JsonFieldCodec<C, M>>
    : std::bool_constant<kIsScalar<M> || std::is_same_v<M, std::optional<std::string>>> {};

// A value met by ParseFlat. Text is kept apart so that it can move into place; objects and
// arrays are only noted, as their content is never kept. A Json value is made only for a member
// that is not text.
struct FlatValue {
  Json::value_t kind = Json::value_t::discarded;  // discarded: not met
  std::string text;
  union {
    bool flag;
    Json::number_integer_t integer;
    Json::number_unsigned_t natural;
    Json::number_float_t real;
  };

  Json Take() &&;
};

// Parses one JSON text without building a document: the top value goes to top (only its kind
// for an object or array), the last value of each top-level member named keys[i] to slots[i].
// When unknown is set, it receives the first member not named. Fails when the text is not
// exactly one JSON value or nests deeper than kMaxJsonDepth.
Status ParseFlat(std::string_view text, std::span<const std::string_view> keys,
               std::span<FlatValue> slots, FlatValue& top, std::optional<std::string>* unknown);

// Where the quick reader may put a member's value: text into a std::string, true or false into
// a bool; other members take no value from it.
struct FlatTarget {
  enum class Kind { kText, kFlag, kOther };
  Kind kind = Kind::kOther;
  void* place = nullptr;
};

// Reads a text that is one object whose members hold text, true or false, each of the kind
// its target takes, straight into the targets (the last of repeated members wins; members not
// named are passed over, or refused with refuse_unknown), and sets met[i] for each target
// written; the others are left as they were. False for anything else, with the targets in an
// unspecified state: the caller then reads the text with ParseFlat.
bool ReadFlatInPlace(std::string_view text, std::span<const std::string_view> keys,
                     std::span<const FlatTarget> targets, std::span<bool> met,
                     bool refuse_unknown);

template <class R, class C, class M>
Status TakeSlot(const JsonFieldCodec<C, M>& field, FlatValue& slot, R& record, JsonRead read) {
  if (slot.kind == Json::value_t::discarded) return OkStatus();
  if constexpr (std::is_same_v<M, std::string> || std::is_same_v<M, std::optional<std::string>>) {
    if (slot.kind == Json::value_t::string) {
      record.*field.member = std::move(slot.text);
      return OkStatus();
    }
  }
  return ReadJsonValue(std::move(slot).Take(), record.*field.member, read, field.key);
}

}  // namespace json_codec_internal

template <class R, class... F>
Status JsonRecordCodec<R, F...>::ReadTextInto(std::string_view text, R& out,
                                              JsonRead read) const {
  using json_codec_internal::FlatTarget;
  constexpr size_t kCount = sizeof...(F);
  std::array<std::string_view, kCount> keys = std::apply(
      [](const auto&... field) { return std::array<std::string_view, kCount>{field.key...}; },
      fields_);
  // Where each member may go. The quick reader overwrites what it meets; every other member
  // goes back to its initial value afterwards, text keeping its room.
  std::array<FlatTarget, kCount> targets;
  size_t i = 0;
  std::apply(
      [&](const auto&... field) {
        auto place = [&](const auto& f) {
          auto& member = out.*f.member;
          using M = std::remove_reference_t<decltype(member)>;
          if constexpr (std::is_same_v<M, std::string>) {
            targets[i++] = {FlatTarget::Kind::kText, &member};
          } else if constexpr (std::is_same_v<M, bool>) {
            targets[i++] = {FlatTarget::Kind::kFlag, &member};
          } else {
            targets[i++] = {FlatTarget::Kind::kOther, nullptr};
          }
        };
        (place(field), ...);
      },
      fields_);
  std::array<bool, kCount> met{};
  if (json_codec_internal::ReadFlatInPlace(text, keys, targets, met,
                                           read == JsonRead::kStrict)) {
    static const R initial{};
    i = 0;
    std::apply(
        [&](const auto&... field) {
          auto reset = [&](const auto& f) {
            if (met[i++]) return;
            auto& member = out.*f.member;
            using M = std::remove_reference_t<decltype(member)>;
            if constexpr (std::is_same_v<M, std::string>) {
              if ((initial.*f.member).empty()) {
                member.clear();
              } else {
                member.assign(initial.*f.member);
              }
            } else {
              member = initial.*f.member;
            }
          };
          (reset(field), ...);
        },
        fields_);
    return OkStatus();
  }
  R slow = TAVIX_TRY(ReadText(text, read));
  out = std::move(slow);
  return OkStatus();
}

template <class R, class... F>
Result<R> JsonRecordCodec<R, F...>::ReadText(std::string_view text, JsonRead read) const {
  static_assert((json_codec_internal::IsFlatField<F>::value && ...),
                "ReadText reads records whose members are all text, flags or integers");
  constexpr size_t kCount = sizeof...(F);
  std::array<std::string_view, kCount> keys = std::apply(
      [](const auto&... field) { return std::array<std::string_view, kCount>{field.key...}; },
      fields_);
  std::array<json_codec_internal::FlatValue, kCount> slots;
  json_codec_internal::FlatValue top;
  std::optional<std::string> unknown;
  TAVIX_RETURN_IF_ERROR(json_codec_internal::ParseFlat(
      text, keys, slots, top, read == JsonRead::kStrict ? &unknown : nullptr));
  R out{};
  if (top.kind != Json::value_t::object) {
    TAVIX_RETURN_IF_ERROR(Read(std::move(top).Take(), out, read));
    return out;
  }
  if (unknown) return json_codec_internal::UnknownField(*unknown);
  Status status;
  size_t i = 0;
  std::apply(
      [&](const auto&... field) {
        ((status = json_codec_internal::TakeSlot(field, slots[i++], out, read)).ok() && ...);
      },
      fields_);
  if (!status.ok()) return status.error();
  return out;
}

}  // namespace tavix
