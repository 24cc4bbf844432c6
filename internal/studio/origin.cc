// Validation of a connection's server origin and token, and its remembered form.
#include "internal/base/text.h"
#include "internal/studio/connection.h"

namespace tavix::studio {
namespace {

// Every rejection below returns this same message, so the error never says which part of the
// origin was wrong.
Error BadOrigin() { return Error("server must be an HTTPS origin or loopback HTTP origin"); }

bool IsHostChar(unsigned char c) {
  // Bytes of UTF-8 encoded names pass too; the resolver decides about them.
  return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c >= 0x80;
}

bool IsPort(std::string_view port) {
  // At most five digits keeps the running value far below any unsigned overflow before the range
  // check. "65536" adds up to 65536 and is refused, "0" is refused too, and "443" passes.
  if (port.empty() || port.size() > 5) return false;
  unsigned value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value >= 1 && value <= 65535;
}

// Splits "host[:port]" (the host may be a bracketed IPv6 literal); false when malformed.
bool SplitHostPort(std::string_view authority, std::string_view& host) {
  std::string_view rest;
  // A bracketed host may hold only hex digits, ':' and '.'. "[]" fails because close is 1, and the
  // host keeps its brackets, so "[::1]:8080" gives host "[::1]" and rest ":8080".
  if (!authority.empty() && authority.front() == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos || close == 1) return false;
    for (char c : authority.substr(1, close - 1)) {
      if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return false;
    }
    host = authority.substr(0, close + 1);
    rest = authority.substr(close + 1);
  } else {
    size_t colon = authority.find(':');
    host = authority.substr(0, colon);
    // rest keeps its leading colon so the last line can insist on it. "example.com:" leaves rest
    // as ":", and IsPort of the empty remainder fails.
    rest = colon == std::string_view::npos ? std::string_view() : authority.substr(colon);
    if (host.empty()) return false;
    for (char c : host) {
      if (!IsHostChar(static_cast<unsigned char>(c))) return false;
    }
  }
  if (rest.empty()) return true;
  return rest.front() == ':' && IsPort(rest.substr(1));
}

}  // namespace

Status ValidateOrigin(std::string_view server) {
  // Anything after the authority, such as "/path", stays in authority and is refused, because '/'
  // is neither a host character nor the ':' a port needs.
  size_t sep = server.find("://");
  if (sep == std::string_view::npos) return BadOrigin();
  std::string_view scheme = server.substr(0, sep);
  std::string_view authority = server.substr(sep + 3);
  std::string_view host;
  if (!SplitHostPort(authority, host)) return BadOrigin();
  if (scheme == "https") return OkStatus();
  if (scheme == "http" && host == "127.0.0.1") return OkStatus();
  return BadOrigin();
}

Status Connection::Validate() const {
  TAVIX_RETURN_IF_ERROR(ValidateOrigin(server));
  // valid stays true only if the length is 43 and every byte is a letter, a digit, '_' or '-'. One
  // bad byte turns it false for good.
  bool valid = token.size() == 43;
  for (unsigned char c : token) valid = valid && (std::isalnum(c) || c == '_' || c == '-');
  if (!valid) return Error("provide a 43-character Studio token");
  return OkStatus();
}

namespace {

// ToJson and FromJson share this one record, so the JSON names "server" and "token" cannot drift
// apart between writing and reading.
constexpr auto kConnection = JsonRecord<Connection>(
    "Connection", JsonField("server", &Connection::server), JsonField("token", &Connection::token));

}  // namespace

Json ToJson(const Connection& connection) { return kConnection.Write(connection); }
Status FromJson(const Json& value, Connection& out, JsonRead read) {
  return kConnection.Read(value, out, read);
}

}  // namespace tavix::studio
