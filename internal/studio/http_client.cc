#include "internal/studio/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/platform/process.h"

namespace tavix::studio {
namespace {

// Bytes held for the reader before the transfer is paused until it catches up.
constexpr size_t kMaxBuffered = 1 << 20;
// How long one wait on the network may last before the loop looks at the context again; the
// context also wakes the wait up at once when it ends.
constexpr int kPollMillis = 1000;

// What every transfer of the process shares: resolved names and TLS sessions, so that a request
// after the first skips most of the handshake. Connections themselves are not shared: libcurl
// does not support that between threads.
class SharedState {
 public:
  static CURLSH* Get() {
    static SharedState* state = new SharedState();  // never destroyed: transfers may run at exit
    return state->share_;
  }

 private:
  SharedState() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    share_ = curl_share_init();
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &Lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &Unlock);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<SharedState*>(self)->locks_[data % kLocks].lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<SharedState*>(self)->locks_[data % kLocks].unlock();
  }

  static constexpr int kLocks = CURL_LOCK_DATA_LAST;
  std::mutex locks_[kLocks];
  CURLSH* share_ = nullptr;
};

// Proxies from the environment apply, but never to the loopback interface: a server on this
// machine is reached directly.
std::string NoProxyList() {
  std::string list = platform::GetEnv("no_proxy");
  if (list.empty()) list = platform::GetEnv("NO_PROXY");
  if (!list.empty()) list += ",";
  return list + "127.0.0.1,localhost,::1";
}

bool IsAcceptHeader(const std::string& name) { return ToLower(name) == "accept"; }

std::string OperationName(const std::string& method) {
  if (method.empty()) return method;
  std::string op = ToLower(method);
  op[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(op[0])));
  return op;
}

}  // namespace

struct HttpResponse::Transfer {
  Context ctx = Context::Background();
  CancelFunc cancel;
  std::string op;
  std::string url;
  std::string request_body;
  std::string no_proxy = NoProxyList();
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  char error_text[CURL_ERROR_SIZE] = {};
  Context::Registration wake;

  std::string received;     // body bytes not yet read
  size_t received_pos = 0;  // first unread byte of received
  bool paused = false;
  bool headers_done = false;
  bool finished = false;
  CURLcode result = CURLE_OK;
  std::optional<Error> failure;  // sticky: once failed, every later read fails the same way

  ~Transfer() {
    wake = Context::Registration();  // no wake-up may reach the multi handle from here on
    if (multi != nullptr && easy != nullptr) curl_multi_remove_handle(multi, easy);
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (multi != nullptr) curl_multi_cleanup(multi);
    if (headers != nullptr) curl_slist_free_all(headers);
    if (cancel) cancel();
  }

  size_t Buffered() const { return received.size() - received_pos; }

  Error Fail(const Error& cause) {
    failure = Errorf("%s %q: %w", op, url, cause);
    return *failure;
  }

  Error FailWithText(const std::string& reason) {
    failure = Errorf("%s %q: %s", op, url, reason);
    return *failure;
  }

  // A transfer that never reached the server, or lost it while the answer came, says so first,
  // in words the user can act on; libcurl's own text follows as the cause.
  Error FailTransfer(const std::string& reason) {
    Error cause = Errorf("%s %q: %s", op, url, reason);
    failure = headers_done ? Errorf("The Studio server at %s stopped answering. %w", Origin(), cause)
                           : Errorf("Could not reach the Studio server at %s. %w", Origin(), cause);
    return *failure;
  }

  // The scheme, host and port of the request's address.
  std::string Origin() const {
    size_t scheme = url.find("://");
    size_t path = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
    return path == std::string::npos ? url : url.substr(0, path);
  }

  static size_t OnHeader(char* data, size_t size, size_t count, void* self) {
    auto* t = static_cast<Transfer*>(self);
    size_t n = size * count;
    bool blank = (n == 2 && data[0] == '\r' && data[1] == '\n') || (n == 1 && data[0] == '\n');
    if (blank) {
      long code = 0;
      curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
      if (code >= 200) t->headers_done = true;  // informational responses come before the real one
    }
    return n;
  }

  static size_t OnBody(char* data, size_t size, size_t count, void* self) {
    auto* t = static_cast<Transfer*>(self);
    size_t n = size * count;
    t->headers_done = true;  // the body only follows the final headers
    if (t->Buffered() >= kMaxBuffered) {
      t->paused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    if (t->received_pos == t->received.size()) {
      t->received.clear();
      t->received_pos = 0;
    }
    t->received.append(data, n);
    return n;
  }

  // Drives the transfer until ready() holds, the transfer ends, or the context ends. A failed
  // transfer is remembered in failure; bytes it delivered before failing stay readable.
  template <class Ready>
  Status Pump(Ready ready) {
    for (;;) {
      if (failure) return *failure;
      if (auto err = ctx.Err()) return Fail(*err);
      int running = 0;
      CURLMcode code = curl_multi_perform(multi, &running);
      if (code != CURLM_OK) return FailWithText(curl_multi_strerror(code));
      int queued = 0;
      while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
        if (message->msg != CURLMSG_DONE) continue;
        finished = true;
        result = message->data.result;
        if (result != CURLE_OK) {
          if (auto err = ctx.Err()) {
            Fail(*err);
          } else {
            FailTransfer(error_text[0] != '\0' ? error_text : curl_easy_strerror(result));
          }
        }
      }
      if (ready()) return OkStatus();
      if (failure) return *failure;
      if (finished) return OkStatus();
      code = curl_multi_poll(multi, nullptr, 0, kPollMillis, nullptr);
      if (code != CURLM_OK) return FailWithText(curl_multi_strerror(code));
    }
  }
};

HttpResponse::HttpResponse(std::unique_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}
HttpResponse::~HttpResponse() = default;

int HttpResponse::StatusCode() const {
  long code = 0;
  curl_easy_getinfo(transfer_->easy, CURLINFO_RESPONSE_CODE, &code);
  return static_cast<int>(code);
}

Result<size_t> HttpResponse::Read(char* buffer, size_t size) {
  Transfer& t = *transfer_;
  // A stopped request delivers nothing more, not even bytes that already arrived.
  if (!t.failure) {
    if (auto err = t.ctx.Err()) return t.Fail(*err);
  }
  if (t.Buffered() == 0 && !t.finished && !t.failure) {
    if (t.paused) {
      t.paused = false;
      curl_easy_pause(t.easy, CURLPAUSE_CONT);
    }
    TAVIX_RETURN_IF_ERROR(t.Pump([&t] { return t.Buffered() > 0; }));
  }
  if (t.Buffered() == 0) {
    if (t.failure) return *t.failure;
    return size_t{0};
  }
  size_t n = std::min(size, t.Buffered());
  std::memcpy(buffer, t.received.data() + t.received_pos, n);
  t.received_pos += n;
  return n;
}

Result<std::string> HttpResponse::ReadUpTo(size_t limit) {
  std::string body;
  char chunk[16384];
  while (body.size() < limit) {
    size_t n = TAVIX_TRY(Read(chunk, std::min(sizeof chunk, limit - body.size())));
    if (n == 0) break;
    body.append(chunk, n);
  }
  return body;
}

Result<std::unique_ptr<HttpResponse>> SendHttp(const Context& ctx, const HttpRequest& request) {
  CURLSH* share = SharedState::Get();
  auto t = std::make_unique<HttpResponse::Transfer>();
  std::tie(t->ctx, t->cancel) = WithTimeout(ctx, kRequestTimeLimit);
  t->op = OperationName(request.method);
  t->url = request.url;
  t->multi = curl_multi_init();
  t->easy = curl_easy_init();
  if (t->multi == nullptr || t->easy == nullptr) return t->FailWithText("cannot start a transfer");

  bool has_accept = false;
  for (const auto& [name, value] : request.headers) {
    t->headers = curl_slist_append(t->headers, (name + ": " + value).c_str());
    has_accept = has_accept || IsAcceptHeader(name);
  }
  // Only the headers above go out: no default Accept, no 100-continue handshake.
  if (!has_accept) t->headers = curl_slist_append(t->headers, "Accept:");
  t->headers = curl_slist_append(t->headers, "Expect:");

  CURL* easy = t->easy;
  curl_easy_setopt(easy, CURLOPT_SHARE, share);
  curl_easy_setopt(easy, CURLOPT_URL, t->url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_NOPROXY, t->no_proxy.c_str());
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, t->headers);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, t->error_text);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &HttpResponse::Transfer::OnHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, t.get());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &HttpResponse::Transfer::OnBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, t.get());
  if (request.method == "GET") {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else {
    t->request_body = request.body.value_or("");
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method == "POST" ? nullptr : request.method.c_str());
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, t->request_body.data());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t->request_body.size()));
  }
  if (curl_multi_add_handle(t->multi, easy) != CURLM_OK) return t->FailWithText("cannot start a transfer");

  CURLM* multi = t->multi;
  t->wake = t->ctx.OnDone([multi] { curl_multi_wakeup(multi); });
  HttpResponse::Transfer& transfer = *t;
  TAVIX_RETURN_IF_ERROR(transfer.Pump([&transfer] { return transfer.headers_done; }));
  if (!transfer.headers_done) {
    // A reply without a body ends the transfer; its status is all there is.
    long code = 0;
    curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &code);
    if (code < 200) return transfer.FailWithText("the server sent no response");
  }
  return std::unique_ptr<HttpResponse>(new HttpResponse(std::move(t)));
}

}  // namespace tavix::studio
