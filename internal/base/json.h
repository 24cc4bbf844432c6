// JSON records: ordered keys, Go-compatible encoding and strict decoding.
#pragma once

#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "internal/base/result.h"

namespace tavix {

// Objects keep their members in insertion order, which is the declared order of each record.
using Json = nlohmann::ordered_json;

struct JsonEncodeOptions {
  // Writes "<", ">" and "&" as \u003c, \u003e and \u0026 (the default of the server's encoder).
  bool escape_html = true;
};

// Compact encoding: no spaces, strings with invalid UTF-8 get U+FFFD, control characters as
// \n \r \t or \u00XX, U+2028 and U+2029 always escaped.
std::string EncodeJson(const Json& value, JsonEncodeOptions options = {});

// Arrays and objects nested deeper than this are refused by every parse below: outside input
// must not decide how deep later code (copies, encoders, record decoders) has to recurse.
inline constexpr size_t kMaxJsonDepth = 128;

// Parses one JSON value; trailing data other than white space is refused. Numbers keep their
// integer-ness. Nesting deeper than kMaxJsonDepth is refused with
// "json: nesting deeper than 128 levels".
Result<Json> ParseJson(std::string_view text);

// The error of a text nested deeper than kMaxJsonDepth, for readers that walk the parser's events
// themselves.
Error JsonTooDeep();

// Parses the first JSON value of text and ignores whatever follows it (a reply body read up to a
// byte limit), with the same nesting limit.
Result<Json> ParseFirstJson(std::string_view text);

// Reads text that is exactly one JSON string, quotes included, as ParseJson would: into text,
// a view of quoted when the string holds no escape, else of scratch, which keeps its room from
// one call to the next. False, with text unspecified, for anything ParseJson would not read as
// one string, or a string followed by anything, white space included.
bool ReadJsonString(std::string_view quoted, std::string& scratch, std::string_view& text);

// Checks that an object has only the given member names ("json: unknown field \"x\"").
Status CheckKnownMembers(const Json& object, std::initializer_list<std::string_view> names);

// Typed member reads for hand-written decoders. A missing or null member leaves the target
// untouched; a member of the wrong type is an error naming the member.
Status ReadString(const Json& object, std::string_view name, std::string& out);
Status ReadBool(const Json& object, std::string_view name, bool& out);
Status ReadInt(const Json& object, std::string_view name, int64_t& out);
Status ReadInt(const Json& object, std::string_view name, int& out);

}  // namespace tavix
