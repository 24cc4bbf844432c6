// The desktop window on GTK 3 and WebKitGTK: the page is served from memory under a private URI
// scheme, page calls arrive as script messages and are answered by evaluating script.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "internal/base/json.h"
#include "internal/platform/gui_module.h"
#include "internal/platform/page_queue.h"

namespace tavix::platform {
namespace {

constexpr char kScheme[] = "tavix";
constexpr char kPageUri[] = "tavix://app/";

// The bound on what waits for the page or runs in it (see PageQueue).
constexpr size_t kMaxPageBytes = 8u << 20;

// Runs a script in the view; done once the page has run it, or failed to.
void RunInView(WebKitWebView* view, const std::string& script, std::function<void()> done) {
  auto* finished = new std::function<void()>(std::move(done));
  webkit_web_view_evaluate_javascript(
      view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
      [](GObject* object, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void()>> finished(static_cast<std::function<void()>*>(data));
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(object), result, &error);
        if (value != nullptr) g_object_unref(value);
        if (error != nullptr) g_error_free(error);
        (*finished)();
      },
      finished);
}

// Calls fn on the window's thread once the main loop is idle.
void OnWindowThread(std::function<void()> fn) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// The threads that run page calls. Each call gets one, so that Stop is served while a long call
// runs; finished threads are joined as new calls arrive, and the rest before the window returns.
class CallThreads {
 public:
  void Start(std::function<void()> fn) {
    std::lock_guard lock(mu_);
    JoinFinished();
    auto done = std::make_shared<std::atomic<bool>>(false);
    threads_.push_back({std::thread([fn = std::move(fn), done] {
                          fn();
                          done->store(true);
                        }),
                        done});
  }

  // Waits for every call thread; pump runs meanwhile, so a call that waits for the window's
  // thread (the folder picker) can still finish.
  void JoinAll(const std::function<void()>& pump) {
    for (;;) {
      {
        std::lock_guard lock(mu_);
        JoinFinished();
        if (threads_.empty()) return;
      }
      pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

 private:
  struct Running {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  void JoinFinished() {
    for (auto it = threads_.begin(); it != threads_.end();) {
      if (it->done->load()) {
        it->thread.join();
        it = threads_.erase(it);
      } else {
        ++it;
      }
    }
  }

  std::mutex mu_;
  std::list<Running> threads_;
};

struct Window {
  const ShellHost* host = nullptr;
  std::shared_ptr<PageQueue> page;  // set before the first call or event
  CallThreads calls;
};

void ServeAsset(WebKitURISchemeRequest* request, gpointer data) {
  auto* window = static_cast<Window*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::optional<WebAsset> asset = window->host->asset(path && *path ? path : "/");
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

// A page call from the window transport of the page's bridge: {"id": n, "method": name,
// "args": [...]}. The answer goes back through window.__tavixSettle(id, ok, value).
void ReceiveCall(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* window = static_cast<Window*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  char* text = jsc_value_to_string(value);
  Result<Json> message = ParseJson(text ? text : "");
  g_free(text);
  if (!message.ok() || !message->is_object()) return;
  auto id = message->find("id");
  auto method = message->find("method");
  if (id == message->end() || !id->is_number_integer() || method == message->end() ||
      !method->is_string())
    return;
  int64_t call_id = id->get<int64_t>();
  std::string name = method->get<std::string>();
  // The arguments stay in the parsed message: bound by reference, never copied.
  auto call = std::make_shared<Json>(std::move(*message));
  window->calls.Start([window, call, call_id, name = std::move(name)] {
    static const Json no_args = Json::array();
    auto args = call->find("args");
    Result<Json> outcome = window->host->call(name, args != call->end() ? *args : no_args);
    // The payload is JSON text (a result, or an error's text encoded as a string), which is
    // also a valid script expression: the encoder escapes U+2028 and U+2029.
    std::string payload = EncodeJson(outcome.ok() ? *outcome : Json(outcome.error().Message()));
    window->page->Script("window.__tavixSettle(" + std::to_string(call_id) + "," +
                         (outcome.ok() ? "true" : "false") + "," + payload + ");");
  });
}

gboolean SuppressContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                             gpointer) {
  return TRUE;
}

// The page is plain HTML, a stylesheet and one script: it draws no 3D, plays no media, stores
// nothing in the web engine and never goes back to an earlier page. Drawing in software rather
// than through the GPU compositor keeps the web process's memory small (no GL context, no
// compositing layers), and the features the page never uses are not set up at all.
void ConfigureForOneLocalPage(WebKitSettings* web) {
  webkit_settings_set_hardware_acceleration_policy(web, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_page_cache(web, FALSE);
  webkit_settings_set_enable_webgl(web, FALSE);
  webkit_settings_set_enable_webaudio(web, FALSE);
  webkit_settings_set_enable_media(web, FALSE);
  webkit_settings_set_enable_mediasource(web, FALSE);
  webkit_settings_set_enable_media_stream(web, FALSE);
  webkit_settings_set_enable_encrypted_media(web, FALSE);
  webkit_settings_set_enable_webrtc(web, FALSE);
  webkit_settings_set_enable_html5_database(web, FALSE);
  webkit_settings_set_enable_html5_local_storage(web, FALSE);
}

}  // namespace

Status GtkRunWebWindow(const WebWindowSettings& settings, const ShellHost& host) {
  if (!gtk_init_check(nullptr, nullptr)) return Error("no display is available for the window");
  // Lives until every call thread has ended and every queued reply has been dropped.
  Window window;
  window.host = &host;

  if (settings.darkTheme) {
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  }

  WebKitWebContext* context = webkit_web_context_new();
  // One local document, never browsed away from: the smallest caches serve it.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(context, kScheme, ServeAsset, &window, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

  // The page's bridge script (served with the page) posts its calls to this handler.
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::tavix", G_CALLBACK(ReceiveCall), &window);
  webkit_user_content_manager_register_script_message_handler(content, "tavix");

  GtkWidget* top = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(top), settings.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(top), settings.width, settings.height);
  GdkGeometry hints{};
  hints.min_width = settings.minWidth;
  hints.min_height = settings.minHeight;
  gtk_window_set_geometry_hints(GTK_WINDOW(top), nullptr, &hints, GDK_HINT_MIN_SIZE);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content, nullptr));
  window.page = std::make_shared<PageQueue>(
      kMaxPageBytes, host.joinable_events,
      [view](const std::string& script, std::function<void()> done) {
        RunInView(view, script, std::move(done));
      },
      OnWindowThread);
  ConfigureForOneLocalPage(webkit_web_view_get_settings(view));
  GdkRGBA background{settings.background[0] / 255.0, settings.background[1] / 255.0,
                     settings.background[2] / 255.0, settings.background[3] / 255.0};
  webkit_web_view_set_background_color(view, &background);
  if (!settings.contextMenu) {
    g_signal_connect(view, "context-menu", G_CALLBACK(SuppressContextMenu), nullptr);
  }
  gtk_container_add(GTK_CONTAINER(top), GTK_WIDGET(view));
  // Nothing more runs in the view once the window is going.
  g_signal_connect(top, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     static_cast<Window*>(data)->page->Close();
                     gtk_main_quit();
                   }),
                   &window);

  host.start([page = window.page](const std::string& name, const Json& args) {
    page->Event(name, args);
  });

  webkit_web_view_load_uri(view, kPageUri);
  gtk_widget_show_all(top);
  gtk_main();

  // Ends every wait for the page before the host is shut down, which waits for its emitters.
  window.page->Close();
  host.shutdown();
  // Replies of calls still running are dropped (the page is gone); their threads end here.
  window.calls.JoinAll([] {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  });
  // Nothing queued may run once the window is gone.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  g_object_unref(content);
  g_object_unref(context);
  return OkStatus();
}

}  // namespace tavix::platform
