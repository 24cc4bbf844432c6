// The page as each shell serves it.
#pragma once

#include <string>
#include <vector>

namespace tavix::desktop {

enum class ShellKind { kWindow, kBrowser };

// index.html with the build's default server URL on the root element; the browser shell also
// loads its own bridge script first and may connect back to its own origin.
std::string PageIndex(ShellKind shell);

// The browser shell's bridge script: defines window.tavix (the bound methods and the event
// subscription) on top of loopback HTTP.
std::string BrowserBridgeScript(const std::vector<std::string>& methods);

}  // namespace tavix::desktop
