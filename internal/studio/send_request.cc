/*
 * Sends requests to the Studio server and turns failed statuses into errors. SendRequest builds
 * the URL from the connection's server and the path, adds the headers RequestHeaders picks for
 * that path, and hands the request to SendHttp. A 2xx response goes back unread; any other status
 * is read only up to kMaxErrorBody for its "error" text. ReadJsonReply parses a size-bounded body,
 * and the escape helpers build path segments and query strings with uppercase percent escapes.
 */
#include "internal/studio/send_request.h"

#include "internal/base/format.h"
#include "internal/base/text.h"

namespace tavix::studio {
namespace {

// These paths get the event-stream Accept header and the cold-queue header: "/api/complete",
// "/api/sync/turn", and any path ending in "/retry".
bool IsStreamPath(std::string_view path) {
  return path == "/api/complete" || path == "/api/sync/turn" || HasSuffix(path, "/retry");
}

// Each byte goes through unsigned char before std::tolower, because a negative char value is not a
// valid argument to it.
bool EqualFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// The "error" text of an error reply (member name matched without regard to case, the last
// one winning), or nothing when the reply is not such an object.
std::string ErrorText(std::string_view body) {
  auto value = ParseFirstJson(body);
  if (!value.ok() || !value->is_object()) return "";
  std::string text;
  for (const auto& [key, item] : value->items()) {
    if (!EqualFoldAscii(key, "error")) continue;
    // A null member is skipped, so {"error":"busy","ERROR":null} still yields "busy". A number or
    // object drops any text already found.
    if (item.is_null()) continue;
    if (!item.is_string()) return "";  // the reply does not decode
    text = item.get<std::string>();
  }
  return text;
}

bool IsUnreserved(unsigned char c) {
  return std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~';
}

constexpr char kUpperHex[] = "0123456789ABCDEF";

// The high nibble comes before the low one, so '/' (0x2F) becomes "%2F".
void AppendEscaped(std::string& out, unsigned char c) {
  out += '%';
  out += kUpperHex[c >> 4];
  out += kUpperHex[c & 15];
}

}  // namespace

const Error& ErrRequestTooLarge() {
  // One static instance, so every caller gets the same Error object.
  static const Error error("request too large. Select fewer files or a shorter prompt");
  return error;
}

HeaderList RequestHeaders(std::string_view path, std::string_view token, bool has_body) {
  HeaderList headers;
  headers.emplace_back("Authorization", "Bearer " + std::string(token));
  if (has_body) headers.emplace_back("Content-Type", "application/json");
  if (IsStreamPath(path)) {
    headers.emplace_back("Accept", "text/event-stream");
    headers.emplace_back("Tavix-Runpod-Queue", "allow-cold");
  }
  // "/api/complete" is also a stream path, so it is sent with all four extra headers.
  if (path == "/api/complete") {
    headers.emplace_back("Tavix-Edit-Format", "exact-text-v1");
    headers.emplace_back("Tavix-Edit-Matches", "multiple");
  }
  return headers;
}

Result<std::unique_ptr<HttpResponse>> SendRequest(const Context& ctx, const Connection& connection,
                                                  const std::string& method,
                                                  const std::string& path,
                                                  std::optional<std::string> body) {
  HttpRequest request;
  request.method = method;
  request.url = connection.server + path;
  request.headers = RequestHeaders(path, connection.token, body.has_value());
  request.body = std::move(body);
  auto response = TAVIX_TRY(SendHttp(ctx, request));
  int status = response->StatusCode();
  // A success is returned without reading the body, so the caller controls how much of it is
  // consumed.
  if (status >= 200 && status <= 299) return response;

  // Only the head of an error body is read, so a server cannot make us hold a large one.
  auto body_text = response->ReadUpTo(kMaxErrorBody);
  std::string message = body_text.ok() ? ErrorText(*body_text) : "";
  // An empty body, "{}", or a failed read all fall back here, so a 503 becomes "server returned
  // HTTP 503".
  if (message.empty()) message = Format("server returned HTTP %d", status);
  // The status goes into the error detail, so callers can branch on it without parsing the
  // message.
  auto detail = std::make_shared<ResponseError>();
  detail->status = status;
  detail->message = message;
  return Error(message, std::move(detail));
}

Result<Json> ReadJsonReply(HttpResponse& response, size_t limit,
                           std::span<const JsonListBound> lists) {
  std::string body = TAVIX_TRY(response.ReadUpTo(limit));
  // With no bounds given, the parse is unbounded. Otherwise the listed top-level lists are limited
  // while they are read.
  if (lists.empty()) return ParseFirstJson(body);
  return ParseFirstJsonBounded(body, lists);
}

std::string EscapePathSegment(std::string_view text) {
  std::string out;
  // "/", "?" and "#" are escaped, so an id can never add a path element or end the path.
  for (unsigned char c : text) {
    // Sub-delimiters that are legal inside a segment pass through. Everything else is escaped,
    // including a space, so "a/b c" becomes "a%2Fb%20c".
    if (IsUnreserved(c) || c == ':' || c == '@' || c == '&' || c == '=' || c == '+' || c == '$') {
      out += static_cast<char>(c);
    } else {
      AppendEscaped(out, c);
    }
  }
  return out;
}

std::string EscapeQuery(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (IsUnreserved(c)) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      AppendEscaped(out, c);
    }
  }
  return out;
}

}  // namespace tavix::studio
