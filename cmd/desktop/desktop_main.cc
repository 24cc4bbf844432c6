// TavixStudio: the desktop window, or with --serve the browser shell on loopback.
#include <iostream>
#include <string>

#include "cmd/desktop/assets.h"
#include "cmd/desktop/bridge.h"
#include "cmd/desktop/command_line.h"
#include "cmd/desktop/host.h"
#include "cmd/desktop/page.h"
#include "cmd/desktop/serve_shell.h"
#include "internal/platform/web_window.h"

namespace tavix::desktop {
namespace {

// Window size and minimum size, a dark opaque background with alpha 255, a dark theme, and the
// context menu turned off.
platform::WebWindowSettings WindowSettings() {
  platform::WebWindowSettings settings;
  settings.title = "Tavix Studio";
  settings.width = 1320;
  settings.height = 840;
  settings.minWidth = 800;
  settings.minHeight = 600;
  settings.background[0] = 20;
  settings.background[1] = 23;
  settings.background[2] = 26;
  settings.background[3] = 255;
  settings.darkTheme = true;
  settings.contextMenu = false;
  return settings;
}

int Main(const CommandLine& options) {
  // The page assets are checked before any Desktop or shell exists. A failure exits with 1.
  Status page = CheckPageFiles(Assets());
  if (!page.ok()) {
    std::cerr << page.error().Message() << '\n';
    return 1;
  }
  // Both shells join every thread they start before they return, so the Desktop and the table
  // outlive everything that uses them.
  Desktop desktop(options.project);
  BridgeTable table;
  BindMethods(table);
  ShellKind kind = options.serve ? ShellKind::kBrowser : ShellKind::kWindow;
  platform::ShellHost host = DesktopHost(desktop, table, kind);

  Status ran;
  if (options.serve) {
    ServeOptions serve;
    serve.listen = options.listen;
    // Prints the listening address once the server is ready; endl flushes it so a reader of stdout
    // sees it at once.
    serve.on_ready = [](const std::string& address) { std::cout << address << std::endl; };
    ran = RunServeShell(host, serve);
  } else {
    ran = platform::RunWebWindow(WindowSettings(), host);
  }
  // A failure in either shell exits with 1, the same code as a page-asset failure.
  if (!ran.ok()) {
    std::cerr << ran.error().Message() << '\n';
    return 1;
  }
  return 0;
}

}  // namespace
}  // namespace tavix::desktop

int main(int argc, char** argv) {
  using namespace tavix::desktop;
  tavix::Result<CommandLine> options = ParseCommandLine(argc, argv);
  if (!options.ok()) {
    // Bad arguments exit with 2 and print the usage text, unlike runtime failures, which exit with
    // 1.
    std::cerr << options.error().Message() << '\n' << kUsage;
    return 2;
  }
  return Main(*options);
}
