// Old names of the JSON text readers, kept only for the callers outside wire and studio (the
// remembered-connection file and the records fuzz target); they go once those call ParseJson and
// ParseFirstJson directly.
#pragma once

#include <string_view>

#include "internal/base/json_codec.h"

namespace tavix::wire {

inline Result<Json> DecodeJsonText(std::string_view text) { return ParseJson(text); }
inline Result<Json> DecodeFirstJsonValue(std::string_view text) { return ParseFirstJson(text); }

}  // namespace tavix::wire
