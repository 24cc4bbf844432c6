// Conversions between bridge JSON and the C++ types of bound methods' arguments and results.
// Records provide `Json ToJson(const T&)` and `Status FromJson(const Json&, T&)` in their own
// namespace; they are found by argument-dependent lookup.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/format.h"
#include "internal/base/json.h"
#include "internal/base/result.h"

namespace tavix {

inline Json ToJson(const std::string& value) { return value; }
inline Json ToJson(bool value) { return value; }
inline Json ToJson(int value) { return value; }
inline Json ToJson(int64_t value) { return value; }
inline Json ToJson(const Json& value) { return value; }

template <class T>
Json ToJson(const std::vector<T>& values) {
  Json out = Json::array();  // a list the page iterates is an array even when empty
  for (const T& value : values) out.push_back(ToJson(value));
  return out;
}

template <class T>
Json ToJson(const std::optional<T>& value) {
  return value ? ToJson(*value) : Json(nullptr);
}

// JSON null decodes to the zero value, as the page may send null for an absent argument.
inline Status FromJson(const Json& json, std::string& out) {
  if (json.is_null()) return OkStatus();
  if (!json.is_string()) return Error("json: cannot unmarshal into a string argument");
  out = json.get<std::string>();
  return OkStatus();
}

inline Status FromJson(const Json& json, bool& out) {
  if (json.is_null()) return OkStatus();
  if (!json.is_boolean()) return Error("json: cannot unmarshal into a bool argument");
  out = json.get<bool>();
  return OkStatus();
}

inline Status FromJson(const Json& json, int64_t& out) {
  if (json.is_null()) return OkStatus();
  if (!json.is_number_integer()) return Error("json: cannot unmarshal into an int argument");
  out = json.get<int64_t>();
  return OkStatus();
}

inline Status FromJson(const Json& json, int& out) {
  int64_t wide = 0;
  TAVIX_RETURN_IF_ERROR(FromJson(json, wide));
  if (wide < INT32_MIN || wide > INT32_MAX) return Error("json: cannot unmarshal into an int argument");
  out = static_cast<int>(wide);
  return OkStatus();
}

inline Status FromJson(const Json& json, Json& out) {
  out = json;
  return OkStatus();
}

template <class T>
Status FromJson(const Json& json, std::vector<T>& out) {
  out.clear();
  if (json.is_null()) return OkStatus();
  if (!json.is_array()) return Error("json: cannot unmarshal into a list argument");
  for (const Json& item : json) {
    T value{};
    TAVIX_RETURN_IF_ERROR(FromJson(item, value));
    out.push_back(std::move(value));
  }
  return OkStatus();
}

template <class T>
Status FromJson(const Json& json, std::optional<T>& out) {
  if (json.is_null()) {
    out.reset();
    return OkStatus();
  }
  T value{};
  TAVIX_RETURN_IF_ERROR(FromJson(json, value));
  out = std::move(value);
  return OkStatus();
}

}  // namespace tavix
