/*
 * Provides small JSON reading helpers for record decoding. Two functions pass text straight to
 * ParseJson and ParseFirstJson. BeginRecord decides whether a value can start a record, and
 * ReadStringList reads an optional list of strings in which null items become empty strings. Both
 * build their errors in the "json: cannot unmarshal" form.
 */
#include "internal/wire/json_fields.h"


namespace tavix::wire {
namespace {

// Any kind not listed here, objects and null among them, is named "value".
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

}  // namespace

Result<Json> DecodeJsonText(std::string_view text) { return ParseJson(text); }

Result<Json> DecodeFirstJsonValue(std::string_view text) { return ParseFirstJson(text); }

// Returns true for an object, false for null, and otherwise an error naming both kinds. For
// example, an array read as "Event" gives "json: cannot unmarshal array into Event".
Result<bool> BeginRecord(const Json& value, std::string_view record) {
  if (value.is_object()) return true;
  if (value.is_null()) return false;
  return Error("json: cannot unmarshal " + std::string(KindName(value)) + " into " +
               std::string(record));
}

Status ReadStringList(const Json& object, std::string_view name, std::vector<std::string>& out) {
  auto it = object.find(name);
  // A missing or null member leaves out unchanged and counts as success.
  if (it == object.end() || it->is_null()) return OkStatus();
  auto wrong = [&] {
    return Error("json: cannot unmarshal into field " + std::string(name) + " of type list of string");
  };
  if (!it->is_array()) return wrong();
  // The list is built locally and moved into out only at the end, so a wrong item leaves out as it
  // was.
  std::vector<std::string> items;
  items.reserve(it->size());
  for (const Json& item : *it) {
    if (item.is_null()) {
      items.emplace_back();
    } else if (item.is_string()) {
      items.push_back(item.get<std::string>());
    } else {
      return wrong();
    }
  }
  out = std::move(items);
  return OkStatus();
}

}  // namespace tavix::wire
