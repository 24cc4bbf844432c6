// The page as each shell serves it.
#include "cmd/desktop/page.h"

#include "internal/base/format.h"
#include "internal/base/json.h"

#ifndef TAVIX_DEFAULT_SERVER
// A build may define TAVIX_DEFAULT_SERVER itself; Index places it on the root element,
// attribute-escaped.
#define TAVIX_DEFAULT_SERVER "https://studio.tavix.ai"
#endif

namespace tavix::desktop {
namespace {

// Index and Bridge dereference FindAsset for these paths, relying on CheckPageFiles having found
// all four.
constexpr char kIndex[] = "/index.html";
constexpr char kFacade[] = "/bridge.js";
constexpr char kWindowTransport[] = "/bridge-window.js";
constexpr char kBrowserTransport[] = "/bridge-browser.js";

// Only the first occurrence changes; text without the marker is left as it is.
void ReplaceFirst(std::string& text, std::string_view from, std::string_view to) {
  size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
}

// Escapes for a double-quoted attribute value: for example a<b&c becomes a&lt;b&amp;c, while
// single quotes pass through unchanged.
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

std::string Index(ShellKind shell) {
  std::string html(FindAsset(kIndex)->content);
  // The attribute goes into the first <html in the file, which is the root element's opening tag.
  ReplaceFirst(html, "<html",
               "<html data-default-server=\"" + HtmlAttribute(TAVIX_DEFAULT_SERVER) + "\"");
  // Only the browser shell's page talks back to its own origin, so only it relaxes connect-src
  // from 'none' to 'self'.
  if (shell == ShellKind::kBrowser) ReplaceFirst(html, "connect-src 'none'", "connect-src 'self'");
  return html;
}

// The facade and the transport share one scope; nothing but window.tavix (and the window
// transport's settle and emit functions) reaches the page's global scope.
std::string Bridge(ShellKind shell, const std::vector<std::string>& methods) {
  Json names = Json::array();
  for (const auto& name : methods) names.push_back(name);
  const Asset* transport = FindAsset(shell == ShellKind::kWindow ? kWindowTransport : kBrowserTransport);
  // methods is declared first, then the transport's code, then the facade's, all inside one
  // strict-mode function that is called at once, so the later code can use the names declared
  // before it.
  return "(() => {\n'use strict';\nconst methods = " + EncodeJson(names) + ";\n" +
         std::string(transport->content) + "\n" + std::string(FindAsset(kFacade)->content) +
         "})();\n";
}

}  // namespace

Status CheckPageFiles(const std::vector<Asset>& assets) {
  // Paths are checked in this order, and the first one absent is the one reported.
  for (std::string_view needed : {kIndex, kFacade, kWindowTransport, kBrowserTransport}) {
    bool found = false;
    for (const Asset& asset : assets) found = found || asset.path == needed;
    if (!found) return Errorf("the embedded page is incomplete: %s is missing", needed);
  }
  return OkStatus();
}

std::optional<platform::WebAsset> PageFile(ShellKind shell, std::string_view path,
                                           const std::vector<std::string>& methods) {
  constexpr char kScriptType[] = "text/javascript; charset=utf-8";
  if (path == "/" || path == kIndex) return platform::WebAsset{Index(shell), "text/html; charset=utf-8"};
  if (path == kFacade) return platform::WebAsset{Bridge(shell, methods), kScriptType};
  // The transports reach the page only inside bridge.js, never on their own.
  if (path == kWindowTransport || path == kBrowserTransport) return std::nullopt;
  const Asset* asset = FindAsset(path);
  if (!asset) return std::nullopt;
  return platform::WebAsset{std::string(asset->content), std::string(asset->mime)};
}

}  // namespace tavix::desktop
