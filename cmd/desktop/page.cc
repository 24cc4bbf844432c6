// The page as each shell serves it.
#include "cmd/desktop/page.h"

#include "cmd/desktop/assets.h"
#include "internal/base/json.h"

#ifndef TAVIX_DEFAULT_SERVER
#define TAVIX_DEFAULT_SERVER "https://studio.tavix.ai"
#endif

namespace tavix::desktop {
namespace {

void ReplaceFirst(std::string& text, std::string_view from, std::string_view to) {
  size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
}

std::string HtmlAttribute(std::string_view value) {
  std::string out;
  for (char c : value) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

constexpr char kBrowserBridge[] = R"JS(// The browser shell's bridge: the bound methods over loopback HTTP, events over an event stream.
(() => {
  const token = new URLSearchParams(location.hash.slice(1)).get("token") || "";
  const methods = @METHODS@;
  const handlers = new Map();
  let opened;
  // Calls wait until the event stream is open, so no event of a call can be missed.
  const ready = new Promise((resolve) => { opened = resolve; });
  const stream = new EventSource("/bridge/events?token=" + encodeURIComponent(token));
  stream.onopen = () => opened();
  setTimeout(() => opened(), 3000);
  stream.onmessage = (message) => {
    let event;
    try { event = JSON.parse(message.data); } catch { return; }
    for (const handler of handlers.get(event.name) || []) {
      try { handler(...event.args); } catch (error) { console.error(error); }
    }
  };
  async function call(method, args) {
    await ready;
    let response;
    try {
      response = await fetch("/bridge/call", {
        method: "POST",
        headers: { "Content-Type": "application/json", "X-Tavix-Token": token },
        body: JSON.stringify({ method, args }),
      });
    } catch {
      throw "the workbench is not reachable";
    }
    let body;
    try { body = await response.json(); } catch { throw "the workbench answered with status " + response.status; }
    if (body && Object.prototype.hasOwnProperty.call(body, "error")) throw String(body.error);
    return body ? body.result : undefined;
  }
  const desktop = {};
  for (const name of methods) desktop[name] = (...args) => call(name, args);
  window.tavix = Object.freeze({
    desktop: Object.freeze(desktop),
    on(name, handler) {
      if (!handlers.has(name)) handlers.set(name, []);
      handlers.get(name).push(handler);
    },
  });
})();
)JS";

}  // namespace

std::string PageIndex(ShellKind shell) {
  const Asset* index = FindAsset("/index.html");
  if (!index) return {};
  std::string html(index->content);
  ReplaceFirst(html, "<html",
               "<html data-default-server=\"" + HtmlAttribute(TAVIX_DEFAULT_SERVER) + "\"");
  if (shell == ShellKind::kBrowser) {
    ReplaceFirst(html, "connect-src 'none'", "connect-src 'self'");
    ReplaceFirst(html, "<script type=\"module\"",
                 "<script src=\"/bridge.js\"></script>\n<script type=\"module\"");
  }
  return html;
}

std::string BrowserBridgeScript(const std::vector<std::string>& methods) {
  Json names = Json::array();
  for (const auto& name : methods) names.push_back(name);
  std::string script = kBrowserBridge;
  ReplaceFirst(script, "@METHODS@", EncodeJson(names));
  return script;
}

}  // namespace tavix::desktop
