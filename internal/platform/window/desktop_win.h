// Whether this process runs on a desktop someone can see and answer; Windows only.
#pragma once

namespace tavix::platform {

// True on an interactive desktop with a screen. A service, a session without a desktop or a
// system without a display driver has none, and a box or dialog there would wait forever.
bool VisibleDesktop();

}  // namespace tavix::platform
