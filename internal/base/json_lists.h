// Parsing a reply whose top-level object holds lists of records, with the lists bounded while they
// are read: a reply within its byte limit cannot grow into millions of records.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "internal/base/json.h"
#include "internal/base/result.h"

namespace tavix {

// A member of the top-level object that holds a list of records. An entry that carries nothing
// (null, or an object whose fields are all absent, null, "" or 0) is dropped as soon as it is
// read; more than max_entries kept entries end the parse with the error too_many.
struct JsonListBound {
  std::string_view member;
  std::span<const std::string_view> fields;
  size_t max_entries = 0;
  const char* too_many = "";
};

// ParseFirstJson, with the lists of the top-level object bounded as above.
Result<Json> ParseFirstJsonBounded(std::string_view text, std::span<const JsonListBound> lists);

}  // namespace tavix
