// The browser shell over cpp-httplib. Only loopback is served. Every request is screened as soon
// as its headers are in, before any body is read: it must name this server in its Host header,
// come from the served origin, carry the start-up token where the route needs it, and announce a
// plain body of bounded length.
#include "cmd/desktop/serve_shell.h"

#include <httplib.h>

#include <atomic>
#include <charconv>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "cmd/desktop/event_hub.h"
#include "cmd/desktop/serve_connection.h"
#include "internal/base/crypto.h"
#include "internal/base/format.h"
#include "internal/base/json.h"
#include "internal/platform/signals.h"

namespace tavix::desktop {
namespace {

constexpr size_t kMaxCallBytes = 32u << 20;
constexpr int kWorkerThreads = 48;
constexpr char kCallPath[] = "/bridge/call";
constexpr char kEventsPath[] = "/bridge/events";

void SecurityHeaders(httplib::Response& res) {
  res.set_header("Cache-Control", "no-store");
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_header("Referrer-Policy", "no-referrer");
  // No other page may frame the workbench (and so trick clicks out of the user).
  res.set_header("X-Frame-Options", "DENY");
  res.set_header("Content-Security-Policy", "frame-ancestors 'none'");
}

Result<std::pair<std::string, int>> ParseListen(const std::string& listen) {
  size_t colon = listen.rfind(':');
  if (colon == std::string::npos) return Errorf("invalid listen address %q", listen);
  std::string host = listen.substr(0, colon);
  std::string port_text = listen.substr(colon + 1);
  if (host != "127.0.0.1" && host != "localhost")
    return Errorf("the browser shell listens on loopback only, not %q", host);
  if (port_text.empty() || port_text.size() > 5 ||
      port_text.find_first_not_of("0123456789") != std::string::npos)
    return Errorf("invalid listen port %q", port_text);
  int port = std::stoi(port_text);
  if (port > 65535) return Errorf("invalid listen port %q", port_text);
  return std::make_pair(std::string("127.0.0.1"), port);
}

// Why a request is refused before its body is read; status 0 means it may go on.
struct Screening {
  int status = 0;
  const char* text = "";
  bool needs_token = false;
  size_t body_limit = 0;
};

}  // namespace

struct ServeShell::Impl {
  const platform::ShellHost& host;
  ConnectionRules rules;
  ConnectionLimits limits{rules};
  GuardedServer server{rules, limits};
  EventHub events;
  std::string token;
  int port = 0;
  std::atomic<bool> stopping{false};
  // The open event streams, one per page, for ending the shell with its last page.
  std::mutex pages_mu;
  std::condition_variable pages_cv;
  int pages = 0;
  bool had_page = false;
  Clock::time_point pages_changed = Clock::now();
  int keep_alive_ms = 15000;

  void PageOpened() {
    std::lock_guard lock(pages_mu);
    ++pages;
    had_page = true;
    pages_changed = Clock::now();
  }
  void PageClosed() {
    {
      std::lock_guard lock(pages_mu);
      --pages;
      pages_changed = Clock::now();
    }
    pages_cv.notify_all();
  }
  // Waits until every page has been gone for `after` (true), or the shell finished (false).
  bool WaitForLastPage(Clock::duration after) {
    std::unique_lock lock(pages_mu);
    for (;;) {
      if (finished || stopping) return false;
      if (had_page && pages == 0 && Clock::now() - pages_changed >= after) return true;
      pages_cv.wait_for(lock, std::chrono::milliseconds(250));
    }
  }

  std::mutex life_mu;  // orders start and shutdown of the host
  std::atomic<bool> started{false};
  std::atomic<bool> finished{false};  // Run has returned from serving
  bool shut_down = false;

  explicit Impl(const platform::ShellHost& h) : host(h) {}

  bool StartHost() {
    std::lock_guard lock(life_mu);
    if (stopping) return false;
    started = true;
    host.start([this](const std::string& name, const Json& args) {
      Json event = Json::object();
      event["name"] = name;
      event["args"] = args;
      events.Publish(EncodeJson(event));
    });
    return true;
  }

  void ShutdownHost() {
    std::lock_guard lock(life_mu);
    if (!started || shut_down) return;
    shut_down = true;
    host.shutdown();
  }

  bool HostAllowed(const httplib::Request& req) const {
    std::string name = req.get_header_value("Host");
    return name == Format("127.0.0.1:%d", port) || name == Format("localhost:%d", port);
  }

  bool OriginAllowed(const httplib::Request& req) const {
    if (!req.has_header("Origin")) return true;
    return req.get_header_value("Origin") == "http://" + req.get_header_value("Host");
  }

  Screening Screen(const httplib::Request& req) const {
    if (!HostAllowed(req) || !OriginAllowed(req)) return {403, "forbidden"};
    Screening pass;
    bool read_only = req.method == "GET" || req.method == "HEAD";
    if (req.method == "POST" && req.path == kCallPath) {
      pass.needs_token = true;
      if (!SecretsEqual(req.get_header_value("X-Tavix-Token"), token)) return {403, "forbidden"};
    } else if (read_only && req.path == kEventsPath) {
      pass.needs_token = true;
      if (!SecretsEqual(req.get_param_value("token"), token)) return {403, "forbidden"};
    } else if (!read_only) {
      return {405, "method not allowed"};
    }
    // Only a plain body of announced length is read; a chunked or compressed one could be any
    // size once taken apart.
    if (req.has_header("Transfer-Encoding")) return {411, "a request body needs a Content-Length"};
    if (req.has_header("Content-Encoding")) return {415, "encoded request bodies are not accepted"};
    size_t length = 0;
    if (req.has_header("Content-Length")) {
      std::string text = req.get_header_value("Content-Length");
      auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), length);
      if (error != std::errc() || end != text.data() + text.size() || text.empty())
        return {400, "invalid Content-Length"};
    }
    size_t limit = read_only ? 0 : kMaxCallBytes;
    if (length > limit) return {413, "the request body is too large"};
    pass.body_limit = length;
    return pass;
  }

  void Routes() {
    server.set_payload_max_length(kMaxCallBytes);
    server.new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
    server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      SecurityHeaders(res);
      Screening screening = Screen(req);
      Connection* connection = Connection::Current();
      if (screening.status != 0) {
        res.status = screening.status;
        res.set_content(screening.text, "text/plain");
        return httplib::Server::HandlerResponse::Handled;
      }
      if (connection) {
        connection->HeadersRead(screening.body_limit);
        if (screening.needs_token) limits.Admit(connection);
      }
      return httplib::Server::HandlerResponse::Unhandled;
    });

    server.Post(kCallPath, [this](const httplib::Request& req, httplib::Response& res) {
      static const Json no_args = Json::array();
      Json reply = Json::object();
      Result<Json> body = ParseJson(req.body);
      Json::const_iterator method, args;
      bool well_formed = body.ok() && body->is_object() &&
                         (method = body->find("method")) != body->cend() && method->is_string();
      if (!well_formed) {
        res.status = 400;
        reply["error"] = body.ok() ? "a call needs a method name and a list of arguments"
                                   : body.error().Message();
      } else {
        // The arguments are used where they lie in the parsed body, never copied.
        args = body->find("args");
        Result<Json> result = host.call(method->get_ref<const std::string&>(),
                                        args != body->cend() ? *args : no_args);
        // The events a call emitted travel on the event stream, apart from its answer: the
        // number of the last event published so far lets the page wait for them before it
        // takes the answer.
        res.set_header("X-Tavix-Events", std::to_string(events.Published()));
        if (result.ok()) {
          reply["result"] = std::move(*result);
        } else {
          reply["error"] = result.error().Message();
        }
      }
      res.set_content(EncodeJson(reply), "application/json");
    });
    server.Get(kEventsPath, [this](const httplib::Request&, httplib::Response& res) {
      auto subscription = events.Subscribe();
      PageOpened();
      res.set_header("X-Accel-Buffering", "no");
      res.set_chunked_content_provider(
          "text/event-stream",
          [this, subscription](size_t, httplib::DataSink& sink) {
            EventHub::Event event;
            // A comment line now and then tells a vanished reader apart from a quiet stream.
            if (!subscription->Next(event, keep_alive_ms) || stopping) return false;
            std::string chunk = event.data.empty()
                                    ? ": keep-alive\n\n"
                                    : "id: " + std::to_string(event.id) + "\ndata: " + event.data + "\n\n";
            return sink.write(chunk.data(), chunk.size());
          },
          [this, subscription](bool) {
            events.Unsubscribe(subscription);
            PageClosed();
          });
    });
    // Every other address is one of the page's files, or nothing.
    server.Get(R"(/.*)",
               [this](const httplib::Request& req, httplib::Response& res) {
      std::optional<platform::WebAsset> asset = host.asset(req.path);
      if (!asset) {
        res.status = 404;
        return;
      }
      res.set_content(std::move(asset->content), asset->mime);
    });
  }
};

ServeShell::ServeShell(const platform::ShellHost& host) : impl_(std::make_unique<Impl>(host)) {}

ServeShell::~ServeShell() = default;

Status ServeShell::Run(const ServeOptions& options) {
  auto [address, port] = TAVIX_TRY(ParseListen(options.listen));
  impl_->token = Base64UrlEncode(TAVIX_TRY(RandomBytes(32)));
  impl_->Routes();
  if (port == 0) {
    port = impl_->server.bind_to_any_port(address);
  } else if (!impl_->server.bind_to_port(address, port)) {
    port = -1;
  }
  if (port <= 0) return Errorf("could not listen on %s", options.listen);
  impl_->port = port;

  if (!impl_->StartHost()) return OkStatus();  // stopped before it started
  std::thread last_page;
  if (options.endAfterLastPage) {
    // A closed page is noticed at the next keep-alive that cannot be written.
    impl_->keep_alive_ms = 1000;
    last_page = std::thread([this, after = *options.endAfterLastPage] {
      if (impl_->WaitForLastPage(after)) Stop();
    });
  }
  if (options.on_ready) options.on_ready(Format("http://127.0.0.1:%d/#token=%s", port, impl_->token));
  bool served = impl_->server.listen_after_bind();
  {
    std::lock_guard lock(impl_->pages_mu);
    impl_->finished = true;
  }
  impl_->pages_cv.notify_all();
  if (last_page.joinable()) last_page.join();
  impl_->ShutdownHost();
  if (!served && !impl_->stopping) return Error("the browser shell stopped unexpectedly");
  return OkStatus();
}

void ServeShell::Stop() {
  impl_->stopping = true;
  // The host first: a long call (a generation) is cancelled rather than waited for.
  impl_->ShutdownHost();
  impl_->events.Close();
  // A stop that arrives while the server is still starting must not be lost.
  for (int i = 0; i < 500 && impl_->started && !impl_->finished && !impl_->server.is_running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  impl_->server.stop();
  impl_->limits.StopAll();
}

Status RunServeShell(const platform::ShellHost& host, const ServeOptions& options) {
  platform::BlockTerminationSignals();
  ServeShell shell(host);
  // Declared after the shell, so it is gone (its thread joined) before the shell is.
  auto watch = TAVIX_TRY(platform::TerminationWatch::Start([&shell] { shell.Stop(); }));
  return shell.Run(options);
}

}  // namespace tavix::desktop
