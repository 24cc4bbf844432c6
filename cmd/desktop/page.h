// The page as each shell serves it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/desktop/assets.h"
#include "internal/base/result.h"
#include "internal/platform/shell_host.h"

namespace tavix::desktop {

enum class ShellKind { kWindow, kBrowser };

// Fails unless every file the page needs is among the embedded assets.
Status CheckPageFiles(const std::vector<Asset>& assets);

// The page's file at a URL path as the given shell serves it: "/" is index.html with the build's
// default server URL on the root element (the browser shell's page may also connect back to its
// own origin); "/bridge.js" is the facade of the bound methods joined with the shell's transport.
// The transports' own files are not served. Nothing for unknown paths.
std::optional<platform::WebAsset> PageFile(ShellKind shell, std::string_view path,
                                           const std::vector<std::string>& methods);

}  // namespace tavix::desktop
