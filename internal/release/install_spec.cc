// Product install specifications per platform.
#include "internal/release/install_spec.h"

#include "internal/base/text.h"
#include "internal/platform/platform_key.h"

namespace tavix::release {
namespace {

// Only the "windows/" prefix decides the suffix. A key such as "windows/arm64" still gets ".exe",
// even though CliArchive refuses it.
std::string_view ExecutableSuffix(std::string_view platform_key) {
  return HasPrefix(platform_key, "windows/") ? ".exe" : "";
}

Result<std::string> CliArchive(std::string_view platform_key) {
  if (platform_key == "linux/amd64") return std::string("tavix-linux-amd64.tar.gz");
  // The macOS name takes the architecture after the slash. For "darwin/arm64", find('/') is 6 and
  // substr(7) is "arm64", which gives "tavix-macos-arm64.tar.gz".
  if (platform_key == "darwin/amd64" || platform_key == "darwin/arm64") {
    return "tavix-macos-" + std::string(platform_key.substr(platform_key.find('/') + 1)) +
           ".tar.gz";
  }
  if (platform_key == "windows/amd64") return std::string("tavix-windows-amd64.zip");
  return Error("there is no published CLI package for this platform");
}

}  // namespace

Result<InstallSpec> productInstallSpec(std::string_view product, std::string_view platform_key) {
  std::string suffix(ExecutableSuffix(platform_key));
  // The desktop archive name does not depend on the key, so any key succeeds here. "linux/amd64"
  // yields "TavixStudio" with no suffix and no error.
  if (product == kDesktopProduct) {
    return InstallSpec{std::string(kDesktopProduct), "tavix-studio-windows-amd64.zip",
                       "TavixStudio" + suffix, "TavixStudioLauncher" + suffix};
  }
  if (product == kCliProduct) {
    // A platform with no CLI package returns CliArchive's error as it is, before any name is
    // built.
    std::string archive = TAVIX_TRY(CliArchive(platform_key));
    return InstallSpec{std::string(kCliProduct), std::move(archive), "tavix" + suffix,
                       "tavix-launcher" + suffix};
  }
  // Products are compared exactly, so "Desktop", "server" or an empty product all end here.
  return Error("install cli, or choose desktop on Windows x64");
}

Result<InstallSpec> productInstallSpec(std::string_view product) {
  return productInstallSpec(product, platform::PlatformKey());
}

}  // namespace tavix::release
