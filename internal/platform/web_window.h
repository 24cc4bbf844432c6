// The desktop window: the system web view hosting the embedded page, with a bound object.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"

namespace tavix::platform {

struct WebWindowSettings {
  std::string title;
  int width = 0, height = 0;
  int min_width = 0, min_height = 0;
  unsigned char background[4] = {0, 0, 0, 255};  // red, green, blue, alpha
  bool dark_theme = true;
  bool context_menu = false;
};

struct WebAsset {
  std::string content;
  std::string mime;
};

// Delivers an event to the page: its name and its arguments as a JSON array text. Safe from any
// thread; events reach the page in the order they were emitted.
using WebEventEmitter = std::function<void(const std::string& name, const std::string& args_json)>;

// Answers one page call: true with the result's JSON text, or false with the error text.
using WebCallReply = std::function<void(bool ok, const std::string& payload)>;

struct WebWindowHooks {
  // The page's files by URL path ("/" for the page itself); nothing for unknown paths.
  std::function<std::optional<WebAsset>(std::string_view path)> asset;
  // The names of the bound methods, exposed as window.tavix.desktop.<name>.
  std::vector<std::string> methods;
  // Called on the window's thread for each page call; must return at once and answer later
  // (from any thread) through reply.
  std::function<void(const std::string& method, const std::string& args_json, WebCallReply reply)>
      call;
  // Called once the window exists and before the page loads, and once after the page is gone.
  std::function<void(WebEventEmitter emit)> start;
  std::function<void()> shutdown;
};

// Runs the window until it is closed. Fails when no display is available.
Status RunWebWindow(const WebWindowSettings& settings, const WebWindowHooks& hooks);

}  // namespace tavix::platform
