// The one request routine behind every Connection operation: authentication and product headers,
// the error of a failed status, and bounded JSON replies.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/json.h"
#include "internal/base/result.h"
#include "internal/studio/connection.h"
#include "internal/studio/http_client.h"
#include "internal/wire/json_fields.h"

namespace tavix::studio {

// Most of an error reply that is read for its message.
inline constexpr size_t kMaxErrorBody = 16384;
// Most an encoded model request may hold.
inline constexpr size_t kMaxRequestBody = 131072;

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The headers of a request to path, in the order they are sent, names in canonical form.
HeaderList RequestHeaders(std::string_view path, std::string_view token, bool has_body);

// Sends method path to the connection's server. A status outside 200–299 becomes a ResponseError
// (the body's "error" text, or "server returned HTTP <status>"); the response is returned for the
// caller to read otherwise.
Result<std::unique_ptr<HttpResponse>> SendRequest(const Context& ctx, const Connection& connection,
                                                  const std::string& method,
                                                  const std::string& path,
                                                  std::optional<std::string> body);

// Reads at most limit bytes of the body and decodes its first JSON value; a body cut at the limit
// fails to decode.
Result<Json> ReadJsonReply(HttpResponse& response, size_t limit);

// A reply that is a list of records; null reads as an empty list.
template <class T>
Status FromJson(const Json& value, std::vector<T>& out) {
  if (value.is_null()) return OkStatus();
  if (!value.is_array()) return Error("json: cannot unmarshal into a list");
  std::vector<T> items(value.size());
  for (size_t i = 0; i < items.size(); ++i) {
    TAVIX_RETURN_IF_ERROR(wire::FromJson(value[i], items[i]));
  }
  out = std::move(items);
  return OkStatus();
}

// GET path and decode the reply into target.
template <class T>
Status GetJson(const Context& ctx, const Connection& connection, const std::string& path,
               size_t limit, T& target) {
  auto response = TAVIX_TRY(SendRequest(ctx, connection, "GET", path, std::nullopt));
  Json value = TAVIX_TRY(ReadJsonReply(*response, limit));
  return FromJson(value, target);
}

// A chat identifier as one URL path segment ("/" and the other reserved characters escaped).
std::string EscapePathSegment(std::string_view text);
// Form encoding of a query name or value (space as "+").
std::string EscapeQuery(std::string_view text);

}  // namespace tavix::studio
