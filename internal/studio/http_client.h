// The process-wide HTTP client of the Studio connection: one libcurl transfer per request, an
// overall time limit, no redirects followed, and bodies read as they arrive.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/result.h"
#include "internal/wire/byte_reader.h"

namespace tavix::studio {

// Connecting, sending and reading the whole body must fit in this time, so a streamed reply is
// cut off after five minutes.
inline constexpr std::chrono::seconds kRequestTimeLimit{300};

struct HttpRequest {
  std::string method;  // "GET" or "POST"
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // sent in this order
  std::optional<std::string> body;
};

// A response whose status line and headers have arrived. Reading the body returns the bytes as
// they come from the network; destroying the response ends the transfer.
class HttpResponse : public wire::ByteReader {
 public:
  ~HttpResponse() override;
  HttpResponse(const HttpResponse&) = delete;
  HttpResponse& operator=(const HttpResponse&) = delete;

  int StatusCode() const;
  Result<size_t> Read(char* buffer, size_t size) override;
  // Reads the body until it ends or limit bytes have arrived, whichever comes first.
  Result<std::string> ReadUpTo(size_t limit);

  struct Transfer;

 private:
  friend Result<std::unique_ptr<HttpResponse>> SendHttp(const Context& ctx,
                                                        const HttpRequest& request);
  explicit HttpResponse(std::unique_ptr<Transfer> transfer);
  std::unique_ptr<Transfer> transfer_;
};

// Sends the request and waits for the response headers. A transport failure, the end of ctx or
// the time limit gives an error "<Method> \"<url>\": <reason>" that wraps ContextCanceled() or
// DeadlineExceeded() when those were the reason. A redirect is returned as it came.
Result<std::unique_ptr<HttpResponse>> SendHttp(const Context& ctx, const HttpRequest& request);

}  // namespace tavix::studio
