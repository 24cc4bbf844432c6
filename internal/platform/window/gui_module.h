// The window and the folder picker live in a module of their own, loaded only when first needed,
// so that the browser shell and the other headless paths start without the toolkit and the web
// view. The module's bytes are part of the program itself.
#pragma once

#include <string>

#include "internal/base/result.h"
#include "internal/platform/window/web_window.h"

namespace tavix::platform {

struct GuiApi {
  Status (*run_web_window)(const WebWindowSettings& settings, const ShellHost& host);
  Result<std::string> (*choose_folder)(const std::string& start_folder, const std::string& title);
};

// Implemented inside the module.
Status GtkRunWebWindow(const WebWindowSettings& settings, const ShellHost& host);
Result<std::string> GtkChooseFolderDialog(const std::string& start_folder, const std::string& title);

}  // namespace tavix::platform

// The module's one exported symbol.
extern "C" const tavix::platform::GuiApi* tavix_gui_api();
