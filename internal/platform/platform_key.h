// The build's platform key: operating system and architecture joined by "/".
#pragma once

#include <string_view>

namespace tavix::platform {

// "linux/amd64", "windows/amd64", "darwin/arm64", ... for the platform this program was built for.
std::string_view PlatformKey();

}  // namespace tavix::platform
