// The one request routine behind every Connection operation: authentication and product headers,
// the error of a failed status, and bounded JSON replies.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/json.h"
#include "internal/base/json_codec.h"
#include "internal/base/json_lists.h"
#include "internal/base/result.h"
#include "internal/studio/connection.h"
#include "internal/studio/http_client.h"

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

// Reads at most limit bytes of the body and decodes its first JSON value, with the given lists of
// its top-level object bounded as they are read; a body cut at the limit fails to decode.
Result<Json> ReadJsonReply(HttpResponse& response, size_t limit,
                           std::span<const JsonListBound> lists = {});

// GET path and decode the reply, a record or a list of records, into target. Members the client
// does not know are ignored; null reads as nothing.
template <class T>
Status GetJson(const Context& ctx, const Connection& connection, const std::string& path,
               size_t limit, T& target, std::span<const JsonListBound> lists = {}) {
  auto response = TAVIX_TRY(SendRequest(ctx, connection, "GET", path, std::nullopt));
  Json value = TAVIX_TRY(ReadJsonReply(*response, limit, lists));
  return ReadJsonValue(value, target, JsonRead::kLenient, "");
}

// A chat identifier as one URL path segment ("/" and the other reserved characters escaped).
std::string EscapePathSegment(std::string_view text);
// Form encoding of a query name or value (space as "+").
std::string EscapeQuery(std::string_view text);

}  // namespace tavix::studio
