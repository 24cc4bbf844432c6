// The desktop window on GTK 3 and WebKitGTK: the page is served from memory under a private URI
// scheme, page calls arrive as script messages and are answered by evaluating script.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <mutex>

#include "internal/base/json.h"
#include "internal/platform/gui_module.h"

namespace tavix::platform {
namespace {

constexpr char kScheme[] = "tavix";
constexpr char kPageUri[] = "tavix://app/";

// Runs functions on the window's thread, in the order they were posted.
class MainQueue {
 public:
  void Post(std::function<void()> fn) {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(fn));
    if (!scheduled_) {
      scheduled_ = true;
      g_main_context_invoke(nullptr, &MainQueue::Drain, this);
    }
  }

 private:
  static gboolean Drain(gpointer data) {
    auto* self = static_cast<MainQueue*>(data);
    std::deque<std::function<void()>> batch;
    {
      std::lock_guard lock(self->mu_);
      batch.swap(self->queue_);
      self->scheduled_ = false;
    }
    for (auto& fn : batch) fn();
    return G_SOURCE_REMOVE;
  }

  std::mutex mu_;
  std::deque<std::function<void()>> queue_;
  bool scheduled_ = false;
};

struct Window {
  const WebWindowHooks* hooks = nullptr;
  WebKitWebView* view = nullptr;
  MainQueue main;
  std::mutex view_mu;
  bool closed = false;

  void Evaluate(std::string script) {
    main.Post([this, script = std::move(script)] {
      if (closed || !view) return;
      webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()),
                                          nullptr, nullptr, nullptr, nullptr, nullptr);
    });
  }
};

std::string BootstrapScript(const std::vector<std::string>& methods) {
  Json names = Json::array();
  for (const auto& name : methods) names.push_back(name);
  return R"JS((() => {
  const methods = )JS" + EncodeJson(names) + R"JS(;
  const pending = new Map();
  const handlers = new Map();
  let next = 0;
  const post = (message) => window.webkit.messageHandlers.tavix.postMessage(JSON.stringify(message));
  const call = (method, args) => new Promise((resolve, reject) => {
    const id = ++next;
    pending.set(id, { resolve, reject });
    post({ id, method, args });
  });
  Object.defineProperty(window, "__tavixSettle", { value: (id, ok, value) => {
    const waiter = pending.get(id);
    if (!waiter) return;
    pending.delete(id);
    if (ok) waiter.resolve(value); else waiter.reject(String(value));
  } });
  Object.defineProperty(window, "__tavixEmit", { value: (name, args) => {
    for (const handler of handlers.get(name) || []) {
      try { handler(...args); } catch (error) { console.error(error); }
    }
  } });
  const desktop = {};
  for (const name of methods) desktop[name] = (...args) => call(name, args);
  window.tavix = Object.freeze({
    desktop: Object.freeze(desktop),
    on(name, handler) {
      if (!handlers.has(name)) handlers.set(name, []);
      handlers.get(name).push(handler);
    },
  });
})();)JS";
}

void ServeAsset(WebKitURISchemeRequest* request, gpointer data) {
  auto* window = static_cast<Window*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::optional<WebAsset> asset = window->hooks->asset(path && *path ? path : "/");
  if (!asset) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  gsize size = asset->content.size();
  gpointer bytes = g_memdup2(asset->content.data(), size);
  GInputStream* stream = g_memory_input_stream_new_from_data(bytes, static_cast<gssize>(size), g_free);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(size), asset->mime.c_str());
  g_object_unref(stream);
}

void ReceiveCall(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* window = static_cast<Window*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  char* text = jsc_value_to_string(value);
  Result<Json> message = ParseJson(text ? text : "");
  g_free(text);
  if (!message.ok() || !message->is_object() || !message->contains("id") ||
      !(*message)["id"].is_number_integer() || !message->contains("method") ||
      !(*message)["method"].is_string())
    return;
  int64_t id = (*message)["id"].get<int64_t>();
  std::string method = (*message)["method"].get<std::string>();
  std::string args = message->contains("args") ? EncodeJson((*message)["args"]) : "[]";
  window->hooks->call(method, args, [window, id](bool ok, const std::string& payload) {
    // The payload is JSON text (a result, or an error's text encoded as a string), which is
    // also a valid script expression: the encoder escapes U+2028 and U+2029.
    std::string script = "window.__tavixSettle(" + std::to_string(id) + "," +
                          (ok ? "true" : "false") + "," + payload + ");";
    window->Evaluate(std::move(script));
  });
}

gboolean SuppressContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                             gpointer) {
  return TRUE;
}

}  // namespace

Status GtkRunWebWindow(const WebWindowSettings& settings, const WebWindowHooks& hooks) {
  if (!gtk_init_check(nullptr, nullptr)) return Error("no display is available for the window");
  static Window window;  // outlives every callback, including late replies from worker threads
  window.hooks = &hooks;

  if (settings.dark_theme) {
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  }

  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, kScheme, ServeAsset, &window, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::tavix", G_CALLBACK(ReceiveCall), &window);
  webkit_user_content_manager_register_script_message_handler(content, "tavix");
  std::string bootstrap = BootstrapScript(hooks.methods);
  WebKitUserScript* script = webkit_user_script_new(
      bootstrap.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  GtkWidget* top = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(top), settings.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(top), settings.width, settings.height);
  GdkGeometry hints{};
  hints.min_width = settings.min_width;
  hints.min_height = settings.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(top), nullptr, &hints, GDK_HINT_MIN_SIZE);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content, nullptr));
  window.view = view;
  GdkRGBA background{settings.background[0] / 255.0, settings.background[1] / 255.0,
                     settings.background[2] / 255.0, settings.background[3] / 255.0};
  webkit_web_view_set_background_color(view, &background);
  if (!settings.context_menu) {
    g_signal_connect(view, "context-menu", G_CALLBACK(SuppressContextMenu), nullptr);
  }
  gtk_container_add(GTK_CONTAINER(top), GTK_WIDGET(view));
  g_signal_connect(top, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { gtk_main_quit(); }), nullptr);

  hooks.start([](const std::string& name, const std::string& args_json) {
    Json encoded_name = name;
    window.Evaluate("window.__tavixEmit && window.__tavixEmit(" + EncodeJson(encoded_name) + "," +
                    args_json + ");");
  });

  webkit_web_view_load_uri(view, kPageUri);
  gtk_widget_show_all(top);
  gtk_main();

  window.closed = true;
  window.view = nullptr;
  hooks.shutdown();
  g_object_unref(content);
  g_object_unref(context);
  return OkStatus();
}

}  // namespace tavix::platform
