// The browser shell over cpp-httplib. Only loopback is served; every bridge request must carry
// the start-up token, name this server in its Host header and come from the served origin.
#include "cmd/desktop/serve_shell.h"

#include <httplib.h>
#include <openssl/crypto.h>

#include <atomic>
#include <thread>

#include "cmd/desktop/assets.h"
#include "cmd/desktop/event_hub.h"
#include "cmd/desktop/page.h"
#include "internal/base/crypto.h"
#include "internal/base/format.h"

namespace tavix::desktop {
namespace {

constexpr size_t kMaxCallBytes = 32u << 20;
constexpr int kWorkerThreads = 48;

bool EqualSecret(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

void SecurityHeaders(httplib::Response& res) {
  res.set_header("Cache-Control", "no-store");
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_header("Referrer-Policy", "no-referrer");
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

}  // namespace

struct ServeShell::Impl {
  Desktop& desktop;
  const BridgeTable& table;
  httplib::Server server;
  EventHub events;
  std::string token;
  int port = 0;
  std::atomic<bool> stopping{false};

  Impl(Desktop& d, const BridgeTable& t) : desktop(d), table(t) {}

  bool HostAllowed(const httplib::Request& req) const {
    std::string host = req.get_header_value("Host");
    return host == Format("127.0.0.1:%d", port) || host == Format("localhost:%d", port);
  }

  bool OriginAllowed(const httplib::Request& req) const {
    if (!req.has_header("Origin")) return true;
    return req.get_header_value("Origin") == "http://" + req.get_header_value("Host");
  }

  // Refuses with 403 and returns false unless the request may reach this shell.
  bool Admit(const httplib::Request& req, httplib::Response& res, std::string_view given_token,
             bool needs_token) {
    bool ok = HostAllowed(req) && OriginAllowed(req) &&
              (!needs_token || EqualSecret(given_token, token));
    if (!ok) {
      res.status = 403;
      res.set_content("forbidden", "text/plain");
    }
    SecurityHeaders(res);
    return ok;
  }

  void Routes() {
    server.set_payload_max_length(kMaxCallBytes);
    server.new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };

    server.Get("/", [this](const httplib::Request& req, httplib::Response& res) {
      if (!Admit(req, res, {}, false)) return;
      res.set_content(PageIndex(ShellKind::kBrowser), "text/html; charset=utf-8");
    });
    server.Get("/bridge.js", [this](const httplib::Request& req, httplib::Response& res) {
      if (!Admit(req, res, {}, false)) return;
      res.set_content(BrowserBridgeScript(table.Names()), "text/javascript; charset=utf-8");
    });
    server.Get(R"(/([A-Za-z0-9_.-]+\.(css|js)))",
               [this](const httplib::Request& req, httplib::Response& res) {
      if (!Admit(req, res, {}, false)) return;
      const Asset* asset = FindAsset(req.path);
      if (!asset || asset->path == "/index.html") {
        res.status = 404;
        return;
      }
      res.set_content(std::string(asset->content), std::string(asset->mime));
    });
    server.Post("/bridge/call", [this](const httplib::Request& req, httplib::Response& res) {
      if (!Admit(req, res, req.get_header_value("X-Tavix-Token"), true)) return;
      Json reply = Json::object();
      Result<Json> body = ParseJson(req.body);
      if (!body.ok() || !body->is_object() || !body->contains("method") ||
          !(*body)["method"].is_string()) {
        res.status = 400;
        reply["error"] = "a call needs a method name and a list of arguments";
      } else {
        const Json& args = body->contains("args") ? (*body)["args"] : Json::array();
        Result<Json> result =
            table.Call(desktop, (*body)["method"].get<std::string>(), args);
        if (result.ok()) {
          reply["result"] = std::move(*result);
        } else {
          reply["error"] = result.error().Message();
        }
      }
      res.set_content(EncodeJson(reply), "application/json");
    });
    server.Get("/bridge/events", [this](const httplib::Request& req, httplib::Response& res) {
      if (!Admit(req, res, req.get_param_value("token"), true)) return;
      auto subscription = events.Subscribe();
      res.set_header("X-Accel-Buffering", "no");
      res.set_chunked_content_provider(
          "text/event-stream",
          [this, subscription](size_t, httplib::DataSink& sink) {
            std::string event;
            // A comment line now and then tells a vanished reader apart from a quiet stream.
            if (!subscription->Next(event, 15000) || stopping) return false;
            std::string chunk = event.empty() ? ": keep-alive\n\n" : "data: " + event + "\n\n";
            return sink.write(chunk.data(), chunk.size());
          },
          [this, subscription](bool) { events.Unsubscribe(subscription); });
    });
  }
};

ServeShell::ServeShell(Desktop& desktop, const BridgeTable& table)
    : impl_(std::make_unique<Impl>(desktop, table)) {}

ServeShell::~ServeShell() = default;

Status ServeShell::Run(const ServeOptions& options) {
  auto [host, port] = TAVIX_TRY(ParseListen(options.listen));
  impl_->token = Base64UrlEncode(TAVIX_TRY(RandomBytes(32)));
  impl_->Routes();
  if (port == 0) {
    port = impl_->server.bind_to_any_port(host);
  } else if (!impl_->server.bind_to_port(host, port)) {
    port = -1;
  }
  if (port <= 0) return Errorf("could not listen on %s", options.listen);
  impl_->port = port;

  auto [ctx, cancel] = WithCancel(Context::Background());
  impl_->desktop.start(ctx, [this](const std::string& name, const std::string& id,
                                   const std::string& text) {
    Json event = Json::object();
    event["name"] = name;
    event["args"] = Json::array({id, text});
    impl_->events.Publish(EncodeJson(event));
  });
  if (options.on_ready) options.on_ready(Format("http://127.0.0.1:%d/#token=%s", port, impl_->token));
  bool served = impl_->server.listen_after_bind();
  impl_->desktop.shutdown();
  cancel();
  if (!served && !impl_->stopping) return Error("the browser shell stopped unexpectedly");
  return OkStatus();
}

void ServeShell::Stop() {
  impl_->stopping = true;
  impl_->events.Close();
  // A stop that arrives while the server is still starting must not be lost.
  for (int i = 0; i < 500 && !impl_->server.is_running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  impl_->server.stop();
}

}  // namespace tavix::desktop
