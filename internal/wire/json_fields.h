// Shared pieces of the record codecs: lenient decoding of outside JSON and typed member reads.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/json.h"
#include "internal/base/result.h"

namespace tavix::wire {

// Parses a whole JSON text. Trailing data other than white space is an error, and so is text that
// is not valid UTF-8: what reaches the page and the model must be text.
Result<Json> DecodeJsonText(std::string_view text);

// Parses the first JSON value of text and ignores whatever follows it (a reply body read up to a
// byte limit). Invalid UTF-8 inside the value is an error.
Result<Json> DecodeFirstJsonValue(std::string_view text);

// Record decoders accept an object or null (which changes nothing); anything else is an error.
// Returns true when the value is an object whose members should be read.
Result<bool> BeginRecord(const Json& value, std::string_view record);

Status ReadStringList(const Json& object, std::string_view name, std::vector<std::string>& out);

// A list of records: absent or null leaves out untouched; a null element is an empty record.
template <class T>
Status ReadRecordList(const Json& object, std::string_view name, std::vector<T>& out) {
  auto it = object.find(name);
  if (it == object.end() || it->is_null()) return OkStatus();
  if (!it->is_array()) return Error("json: cannot unmarshal into field " + std::string(name) +
                                    " of type list");
  std::vector<T> items(it->size());
  for (size_t i = 0; i < items.size(); ++i) {
    TAVIX_RETURN_IF_ERROR(FromJson((*it)[i], items[i]));
  }
  out = std::move(items);
  return OkStatus();
}

// An optional record: absent or null leaves out untouched.
template <class T>
Status ReadRecord(const Json& object, std::string_view name, std::optional<T>& out) {
  auto it = object.find(name);
  if (it == object.end() || it->is_null()) return OkStatus();
  T value;
  TAVIX_RETURN_IF_ERROR(FromJson(*it, value));
  out = std::move(value);
  return OkStatus();
}

template <class T>
Json RecordList(const std::vector<T>& items) {
  Json list = Json::array();
  for (const T& item : items) list.push_back(ToJson(item));
  return list;
}

inline Json StringList(const std::vector<std::string>& items) {
  Json list = Json::array();
  for (const std::string& item : items) list.push_back(item);
  return list;
}

}  // namespace tavix::wire
