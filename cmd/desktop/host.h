// The program's side of the shell contract, the same for the window and the browser shell: the
// page's files, the bound methods of the one Desktop, and its start and shutdown.
#pragma once

#include "cmd/desktop/bridge.h"
#include "cmd/desktop/desktop.h"
#include "cmd/desktop/page.h"
#include "internal/platform/shell_host.h"

namespace tavix::desktop {

// desktop and table must outlive every shell run with the result. Start hands the Desktop an
// application context and the way to the page's events; shutdown cancels that context, runs
// Desktop.shutdown and drops events emitted after it (the page is gone).
platform::ShellHost DesktopHost(Desktop& desktop, const BridgeTable& table, ShellKind shell);

}  // namespace tavix::desktop
