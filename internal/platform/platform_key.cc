// The build's platform key from the compiler's target macros.
#include "internal/platform/platform_key.h"

namespace tavix::platform {

// The two macros paste together as adjacent literals, so the returned view refers to one static
// string such as "linux/amd64".
std::string_view PlatformKey() {
#if defined(_WIN32)
#define TAVIX_OS "windows"
#elif defined(__APPLE__)
#define TAVIX_OS "darwin"
#elif defined(__linux__)
#define TAVIX_OS "linux"
#else
#define TAVIX_OS "unknown"
#endif
#if defined(__x86_64__) || defined(_M_X64)
#define TAVIX_ARCH "amd64"
#elif defined(__aarch64__) || defined(_M_ARM64)
#define TAVIX_ARCH "arm64"
#elif defined(__i386__) || defined(_M_IX86)
#define TAVIX_ARCH "386"
#else
#define TAVIX_ARCH "unknown"
#endif
  return TAVIX_OS "/" TAVIX_ARCH;
}

}  // namespace tavix::platform
