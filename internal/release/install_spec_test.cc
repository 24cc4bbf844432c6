// Product install specifications per platform key.
#include "internal/release/install_spec.h"

#include <gtest/gtest.h>

namespace tavix::release {
namespace {

// Each row pins all four fields. Desktop succeeds even for a key with no published package, and
// only the "windows/" keys add ".exe" to both executables.
TEST(ProductInstallSpecTest, KnownProductsAndPlatforms) {
  struct Case {
    std::string product, key;
    InstallSpec want;
  };
  const Case cases[] = {
      {"desktop", "linux/amd64",
       {"desktop", "tavix-studio-windows-amd64.zip", "TavixStudio", "TavixStudioLauncher"}},
      {"desktop", "windows/amd64",
       {"desktop", "tavix-studio-windows-amd64.zip", "TavixStudio.exe", "TavixStudioLauncher.exe"}},
      {"desktop", "freebsd/riscv64",
       {"desktop", "tavix-studio-windows-amd64.zip", "TavixStudio", "TavixStudioLauncher"}},
      {"cli", "linux/amd64", {"cli", "tavix-linux-amd64.tar.gz", "tavix", "tavix-launcher"}},
      {"cli", "darwin/amd64", {"cli", "tavix-macos-amd64.tar.gz", "tavix", "tavix-launcher"}},
      {"cli", "darwin/arm64", {"cli", "tavix-macos-arm64.tar.gz", "tavix", "tavix-launcher"}},
      {"cli", "windows/amd64",
       {"cli", "tavix-windows-amd64.zip", "tavix.exe", "tavix-launcher.exe"}},
  };
  for (const Case& c : cases) {
    // The trace adds the product and key to any failure, so a failing row can be told apart from
    // the others.
    SCOPED_TRACE(c.product + " " + c.key);
    Result<InstallSpec> spec = productInstallSpec(c.product, c.key);
    // An ASSERT failure inside the loop returns from the test, so the rows after a failing one are
    // not checked.
    ASSERT_TRUE(spec.ok()) << spec.error().Message();
    EXPECT_EQ(spec->product, c.want.product);
    EXPECT_EQ(spec->archive, c.want.archive);
    EXPECT_EQ(spec->application, c.want.application);
    EXPECT_EQ(spec->launcher, c.want.launcher);
  }
}

// Each refusal is checked by its exact message. The cases are a CLI key without a package
// (including the empty key) and a product that is unknown, empty or differently cased.
TEST(ProductInstallSpecTest, Refusals) {
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {"cli", "linux/arm64", "there is no published CLI package for this platform"},
      {"cli", "windows/arm64", "there is no published CLI package for this platform"},
      {"cli", "", "there is no published CLI package for this platform"},
      {"server", "windows/amd64", "install cli, or choose desktop on Windows x64"},
      {"Desktop", "windows/amd64", "install cli, or choose desktop on Windows x64"},
      {"", "linux/amd64", "install cli, or choose desktop on Windows x64"},
  };
  for (const auto& [product, key, message] : cases) {
    SCOPED_TRACE(product + " " + key);
    Result<InstallSpec> spec = productInstallSpec(product, key);
    ASSERT_FALSE(spec.ok());
    EXPECT_EQ(spec.error().Message(), message);
  }
}

#if defined(__linux__) && defined(__x86_64__)
// This runs only in a Linux x86-64 build, where the one-argument overload uses the build's own
// key. Desktop gets no suffix there.
TEST(ProductInstallSpecTest, BuildPlatformIsLinuxAmd64) {
  Result<InstallSpec> spec = productInstallSpec("cli");
  ASSERT_TRUE(spec.ok());
  EXPECT_EQ(spec->archive, "tavix-linux-amd64.tar.gz");
  // The desktop result is used without an ok check, because desktop succeeds for every key, as the
  // first test shows.
  EXPECT_EQ(productInstallSpec("desktop")->application, "TavixStudio");
}
#elif defined(_WIN32) && defined(__x86_64__)
// This is the Windows x86-64 counterpart, where both the archive and the ".exe" suffix differ.
TEST(ProductInstallSpecTest, BuildPlatformIsWindowsAmd64) {
  Result<InstallSpec> spec = productInstallSpec("cli");
  ASSERT_TRUE(spec.ok());
  EXPECT_EQ(spec->archive, "tavix-windows-amd64.zip");
  EXPECT_EQ(productInstallSpec("desktop")->application, "TavixStudio.exe");
}
#endif

}  // namespace
}  // namespace tavix::release
