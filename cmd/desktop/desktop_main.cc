// TavixStudio: the desktop window, or with --serve the browser shell on loopback.
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include "cmd/desktop/assets.h"
#include "cmd/desktop/bridge.h"
#include "cmd/desktop/command_line.h"
#include "cmd/desktop/page.h"
#include "cmd/desktop/serve_shell.h"
#include "internal/base/json.h"
#include "internal/platform/signals.h"
#include "internal/platform/web_window.h"

namespace tavix::desktop {
namespace {

int RunBrowserShell(Desktop& desktop, const BridgeTable& table, const CommandLine& options) {
  platform::BlockTerminationSignals();
  ServeShell shell(desktop, table);
  std::thread waiter([&shell] {
    platform::WaitForTerminationSignal();
    shell.Stop();
  });
  waiter.detach();  // ends with the process; a signal after Run returns changes nothing
  ServeOptions serve;
  serve.listen = options.listen;
  serve.on_ready = [](const std::string& address) {
    std::cout << address << std::endl;
  };
  Status served = shell.Run(serve);
  if (!served.ok()) {
    std::cerr << served.error().Message() << '\n';
    return 1;
  }
  return 0;
}

int RunWindow(Desktop& desktop, const BridgeTable& table) {
  if (!FindAsset("/index.html")) return 0;  // without the page there is nothing to show
  platform::WebWindowSettings settings;
  settings.title = "Tavix Studio";
  settings.width = 1320;
  settings.height = 840;
  settings.min_width = 800;
  settings.min_height = 600;
  settings.background[0] = 20;
  settings.background[1] = 23;
  settings.background[2] = 26;
  settings.background[3] = 255;
  settings.dark_theme = true;
  settings.context_menu = false;

  platform::WebWindowHooks hooks;
  hooks.methods = table.Names();
  hooks.asset = [](std::string_view path) -> std::optional<platform::WebAsset> {
    if (path == "/" || path == "/index.html")
      return platform::WebAsset{PageIndex(ShellKind::kWindow), "text/html; charset=utf-8"};
    const Asset* asset = FindAsset(path);
    if (!asset) return std::nullopt;
    return platform::WebAsset{std::string(asset->content), std::string(asset->mime)};
  };
  hooks.call = [&desktop, &table](const std::string& method, const std::string& args_json,
                                  platform::WebCallReply reply) {
    // Each call runs on its own thread, so Stop is served while a long call is running.
    std::thread([&desktop, &table, method, args_json, reply = std::move(reply)] {
      Result<Json> args = ParseJson(args_json);
      Result<Json> result =
          args.ok() ? table.Call(desktop, method, *args) : Result<Json>(args.error());
      if (result.ok()) {
        reply(true, EncodeJson(*result));
      } else {
        reply(false, EncodeJson(Json(result.error().Message())));
      }
    }).detach();
  };
  auto [ctx, cancel] = WithCancel(Context::Background());
  hooks.start = [&desktop, ctx = ctx](platform::WebEventEmitter emit) {
    desktop.start(ctx, [emit](const std::string& name, const std::string& id,
                              const std::string& text) {
      emit(name, EncodeJson(Json::array({id, text})));
    });
  };
  hooks.shutdown = [&desktop, cancel = cancel] {
    desktop.shutdown();
    cancel();
  };
  Status ran = platform::RunWebWindow(settings, hooks);
  if (!ran.ok()) {
    std::cerr << ran.error().Message() << '\n';
    return 1;
  }
  return 0;
}

// The one Desktop. It lives until the process ends (worker threads may still hold it at exit),
// so it is never destroyed; the global keeps it reachable.
Desktop* the_desktop = nullptr;

}  // namespace
}  // namespace tavix::desktop

int main(int argc, char** argv) {
  using namespace tavix::desktop;
  tavix::Result<CommandLine> options = ParseCommandLine(argc, argv);
  if (!options.ok()) {
    std::cerr << options.error().Message() << '\n' << kUsage;
    return 2;
  }
  the_desktop = new Desktop(options->project);
  Desktop* desktop = the_desktop;
  static BridgeTable table;
  BindMethods(table);
  if (options->serve) return RunBrowserShell(*desktop, table, *options);
  return RunWindow(*desktop, table);
}
