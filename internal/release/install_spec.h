// What a product's installation consists of on a given platform.
#pragma once

#include <string>
#include <string_view>

#include "internal/base/result.h"

namespace tavix::release {

inline constexpr std::string_view kDesktopProduct = "desktop";
inline constexpr std::string_view kCliProduct = "cli";

struct InstallSpec {
  std::string product;
  std::string archive;      // the release archive's name; not needed to launch
  std::string application;  // the application's executable name
  std::string launcher;     // the launcher's executable name
};

// The install specification of product for a platform key ("linux/amd64", "windows/amd64", ...).
// Executable names carry the platform's suffix (".exe" on Windows).
Result<InstallSpec> productInstallSpec(std::string_view product, std::string_view platform_key);

// The same for the platform this program was built for.
Result<InstallSpec> productInstallSpec(std::string_view product);

}  // namespace tavix::release
