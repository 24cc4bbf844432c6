// What the launcher's tests share: managed installations laid out in a temporary folder, and a run
// of the real TavixStudioLauncher against one of them (launcher_harness_linux_test.cc,
// launcher_harness_win_test.cc), with a small program in place of the desktop application.
#pragma once

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/base/crypto.h"
#include "internal/base/format.h"

namespace tavix::launcher::testing {

namespace fs = std::filesystem;

inline constexpr size_t k48MiB = 48u << 20;
inline constexpr char kPrefix[] = "open the installed Tavix application: ";
#ifdef _WIN32
inline constexpr char kExecutableSuffix[] = ".exe";
#else
inline constexpr char kExecutableSuffix[] = "";
#endif

inline std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void WriteFile(const fs::path& path, std::string_view data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  ASSERT_TRUE(out.good()) << path;
}

inline std::string FileDigest(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  Sha256 hash;
  std::vector<char> buffer(1 << 16);
  while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
    hash.Update(std::string_view(buffer.data(), static_cast<size_t>(in.gcount())));
  }
  Sha256Digest digest = hash.Finish();
  return HexEncode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

// A path as the launcher writes it in its messages and hands it to the application: with forward
// slashes on Windows.
std::string Shown(const fs::path& path);

// Every entry below root (links not followed) with its type, size, permissions and time, to show
// that a launch changed nothing.
std::map<std::string, std::string> TreeState(const fs::path& root);

struct LaunchResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};

struct LaunchOptions {
  std::vector<std::string> args;
  std::string app_mode;    // TAVIX_TEST_APP_MODE for the application
  std::string input;       // standard input
  // The rest stops and signals the launcher the POSIX way: Linux only.
  int signal_when_ready = 0;  // sent to the launcher once the application printed "ready"
  std::string fault_point;    // TAVIX_FAULT_POINT for the launcher: it stops itself there
  std::function<void()> when_stopped;  // runs while the launcher is stopped, then it continues
};

// The environment the launcher runs in: ours without a display, so that a shown message lands
// on standard error.
std::vector<std::string> LaunchEnvironment(const std::string& app_mode,
                                           const std::string& fault_point = "");

// Runs program (the launcher or a link to it) and waits for it, at most two minutes.
LaunchResult RunProgram(const fs::path& program, const fs::path& scratch,
                        const LaunchOptions& options);

class TempDir {
 public:
  TempDir() {
    Result<std::string> suffix = RandomBytes(8);
    path_ = fs::temp_directory_path() / ("tavix-launcher-test-" + HexEncode(*suffix));
    fs::create_directory(path_);
    path_ = fs::canonical(path_);
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A managed installation: the launcher, "current.json" and
// "versions/<version>-<digest>/TavixStudio" (the executables with ".exe" on Windows).
class Installation {
 public:
  explicit Installation(const fs::path& base, const std::string& version = "1.2.3")
      : root_(base / "install"), version_(version) {
    fs::create_directories(root_ / "versions");
    fs::copy_file(TAVIX_LAUNCHER_BINARY, launcher());
    fs::permissions(launcher(), fs::perms(0755));
    digest_ = FileDigest(TAVIX_TEST_APPLICATION);
    fs::create_directory(VersionDir());
    fs::copy_file(TAVIX_TEST_APPLICATION, Application());
    fs::permissions(Application(), fs::perms(0755));
    WriteRecord(Record());
  }

  const fs::path& root() const { return root_; }
  fs::path launcher() const {
    return root_ / (std::string("TavixStudioLauncher") + kExecutableSuffix);
  }
  fs::path RecordPath() const { return root_ / "current.json"; }
  fs::path Versions() const { return root_ / "versions"; }
  fs::path VersionDir() const { return Versions() / (version_ + "-" + digest_); }
  fs::path Application() const {
    return VersionDir() / (std::string("TavixStudio") + kExecutableSuffix);
  }
  const std::string& digest() const { return digest_; }

  std::string Record(const std::string& product = "desktop") const {
    return Record(product, version_, digest_, std::string(64, 'b'));
  }
  static std::string Record(const std::string& product, const std::string& version,
                            const std::string& app_sha, const std::string& launcher_sha) {
    return "{\"product\":\"" + product + "\",\"version\":\"" + version +
           "\",\"applicationSha256\":\"" + app_sha + "\",\"launcherSha256\":\"" + launcher_sha +
           "\"}";
  }
  void WriteRecord(std::string_view text) const { WriteFile(RecordPath(), text); }

  // Names a different version and digest in the record and moves the version folder to match.
  void Rename(const std::string& version, const std::string& digest) {
    fs::path old_dir = VersionDir();
    version_ = version;
    digest_ = digest;
    fs::rename(old_dir, VersionDir());
    WriteRecord(Record("desktop", version_, digest_, std::string(64, 'b')));
  }

  // Replaces the application with its own bytes padded with zeros to size, and records the new
  // digest (a padded program still runs).
  void PadApplication(size_t size) {
    fs::resize_file(Application(), size);
    Rename(version_, FileDigest(Application()));
  }

  // Installs bytes as the application and records their digest.
  void ReplaceApplication(std::string_view bytes) {
    WriteFile(Application(), bytes);
    Rename(version_, FileDigest(Application()));
  }

 private:
  fs::path root_;
  std::string version_;
  std::string digest_;
};

// The application's report of its arguments: "exe=<argv[0]>", then "<length>:<bytes>" lines.
struct AppReport {
  std::string exe;
  std::vector<std::string> args;
};

inline AppReport ParseReport(const std::string& out) {
  AppReport report;
  size_t pos = 0;
  size_t eol = out.find('\n');
  if (out.rfind("exe=", 0) != 0 || eol == std::string::npos) return report;
  report.exe = out.substr(4, eol - 4);
  pos = eol + 1;
  while (pos < out.size()) {
    size_t colon = out.find(':', pos);
    if (colon == std::string::npos) break;
    size_t length = std::stoul(out.substr(pos, colon - pos));
    report.args.push_back(out.substr(colon + 1, length));
    pos = colon + 1 + length + 1;
  }
  return report;
}

class LauncherTest : public ::testing::Test {
 protected:
  LaunchResult Launch(const Installation& install, const LaunchOptions& options = {}) {
    return RunProgram(install.launcher(), scratch_.path(), options);
  }
  // Expects the launch to be refused with message, shown and nothing in the installation changed.
  void ExpectRefused(const Installation& install, const std::string& message) {
    ExpectRefused(install, ::testing::Eq(message + "\n"));
  }
  // The same with what is shown matching shown.
  void ExpectRefused(const Installation& install,
                     const ::testing::Matcher<const std::string&>& shown) {
    auto before = TreeState(install.root());
    LaunchResult result = Launch(install);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_THAT(result.err, shown);
    EXPECT_THAT(result.out, ::testing::IsEmpty()) << "the application must not run";
    EXPECT_EQ(TreeState(install.root()), before);
  }

  TempDir dir_;
  TempDir scratch_;
};

}  // namespace tavix::launcher::testing
