// The folder and file checks of a managed installation, and the record's decoding.
#include "internal/release/managed_files.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/base/crypto.h"
#include "internal/platform/test_support.h"
#include "internal/release/installed_release.h"
#include "internal/release/managed_executable.h"

namespace tavix::release {
namespace {

namespace fs = std::filesystem;

// Each test gets its own empty directory under the temporary directory, named with eight random
// bytes in hex, and an InstallFolder opened on it.
class ManagedFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Result<std::string> suffix = RandomBytes(8);
    ASSERT_TRUE(suffix.ok());
    dir_ = fs::temp_directory_path() / ("tavix-release-test-" + HexEncode(*suffix));
    fs::create_directory(dir_);
    // The resolved path is the one the folder is opened with, so expected messages built by PathOf
    // spell the same path the folder reports.
    dir_ = fs::canonical(dir_);
    Result<platform::InstallFolder> folder = platform::InstallFolder::Open(dir_.generic_string());
    ASSERT_TRUE(folder.ok()) << folder.error().Message();
    // The folder can only exist after Open succeeds, hence the optional filled here.
    folder_.emplace(std::move(*folder));
  }
  void TearDown() override {
    // The folder is destroyed before its directory is removed.
    folder_.reset();
    std::error_code ignored;
    // The error_code overload keeps a failed cleanup from throwing out of TearDown.
    fs::remove_all(dir_, ignored);
  }
  // Binary mode writes the bytes unchanged, with no newline translation, so digests match the
  // data.
  void Write(const std::string& name, std::string_view data) {
    std::ofstream(dir_ / name, std::ios::binary) << data;
  }
  // A name in the folder as messages spell it: with forward slashes on every system.
  std::string PathOf(const std::string& name) const { return (dir_ / name).generic_string(); }

  fs::path dir_;
  std::optional<platform::InstallFolder> folder_;
};

// A new directory must have exactly owner read, write and execute. After its mode is set to 0750,
// a second call with create must leave that mode alone.
TEST_F(ManagedFilesTest, CreatesAManagedDirectoryPrivately) {
  Result<platform::InstallFolder> made = managedDirectory(*folder_, "versions", true);
  ASSERT_TRUE(made.ok()) << made.error().Message();
  EXPECT_EQ(made->Path(), PathOf("versions"));
  EXPECT_TRUE(fs::is_directory(dir_ / "versions"));
#ifndef _WIN32  // permission bits are the Linux folder's privacy
  EXPECT_EQ(fs::status(dir_ / "versions").permissions() & fs::perms::all, fs::perms::owner_all);
  fs::permissions(dir_ / "versions", fs::perms(0750));
#endif
  // An existing directory is fine, and left as it is.
  EXPECT_TRUE(managedDirectory(*folder_, "versions", true).ok());
#ifndef _WIN32
  EXPECT_EQ(fs::status(dir_ / "versions").permissions() & fs::perms::all, fs::perms(0750));
#endif
}

// Without create, a missing directory surfaces as the lstat error and is not created as a side
// effect.
TEST_F(ManagedFilesTest, WithoutCreateAMissingDirectoryIsAStatusError) {
  Result<platform::InstallFolder> missing = managedDirectory(*folder_, "versions", false);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Message(),
            "lstat " + PathOf("versions") + ": no such file or directory");
  EXPECT_FALSE(fs::exists(dir_ / "versions"));
}

// A plain file, a link to a real directory and a dangling folder link are each refused, both with
// and without create.
TEST_F(ManagedFilesTest, ALinkOrFileIsNotAManagedDirectory) {
  std::vector<std::string> names = {"file"};
  Write("file", "x");
  // Wine makes no symbolic links: the link cases run on Linux and on Windows itself.
  if (!platform::testing::RunningUnderWine()) {
    fs::create_directory(dir_ / "real");
    platform::testing::MakeSymlink(PathOf("real"), PathOf("linked"));
    // A folder link: its target is named as a folder.
    platform::testing::MakeSymlink(PathOf("nowhere") + "/", PathOf("dangling"));
    names.insert(names.end(), {"linked", "dangling"});
  }
  for (const std::string& name : names) {
    for (bool create : {false, true}) {
      SCOPED_TRACE(name + (create ? " create" : ""));
      Result<platform::InstallFolder> checked = managedDirectory(*folder_, name, create);
      ASSERT_FALSE(checked.ok());
      EXPECT_EQ(checked.error().Message(), PathOf(name) + " must be a managed directory");
    }
  }
  EXPECT_FALSE(fs::exists(dir_ / "nowhere")) << "a link's target must never be created";
}

// /dev/null is a device, refused by the status check. A folder and a link to a regular file are
// refused the same way.
TEST_F(ManagedFilesTest, OnlyRegularFilesAreOpened) {
#ifndef _WIN32  // a device file in a folder is a Linux arrangement
  Result<platform::InstallFolder> dev = platform::InstallFolder::Open("/dev");
  ASSERT_TRUE(dev.ok());
  Result<platform::File> device = openRegularFile(*dev, "null");
  ASSERT_FALSE(device.ok());
  EXPECT_EQ(device.error().Message(), "/dev/null must be a regular file");
#endif

  Write("target", "x");
  std::vector<std::string> names = {"folder"};
  fs::create_directory(dir_ / "folder");
  if (!platform::testing::RunningUnderWine()) {
    platform::testing::MakeSymlink(PathOf("target"), PathOf("link"));
    names.push_back("link");
  }
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    Result<platform::File> opened = openRegularFile(*folder_, name);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().Message(), PathOf(name) + " must be a regular file");
  }

  // A name that climbs out of the folder, names the folder itself, or is empty must fail, whatever
  // the message says.
  for (const char* name : {"../target", ".", ""}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(openRegularFile(*folder_, name).ok());
  }
}

TEST_F(ManagedFilesTest, DigestIsLowerCaseHexOfTheWholeFile) {
  // Empty, short and 200000-byte contents are covered. The last spans four 64 KiB reads, so the
  // hash must carry across blocks.
  for (const std::string& data : {std::string(), std::string("abc"), std::string(200000, 'z')}) {
    Write("app", data);
    Result<platform::File> file = openRegularFile(*folder_, "app");
    ASSERT_TRUE(file.ok());
    Result<std::string> digest = installedDigest(*file);
    ASSERT_TRUE(digest.ok());
    EXPECT_EQ(*digest, Sha256Hex(data));
  }
}

// Member order does not matter, and the extra "notes" member with nested values is ignored.
TEST(InstalledReleaseTest, DecodesTheFourMembers) {
  std::string a(64, 'a'), b(64, 'b');
  Result<InstalledRelease> record = parseInstalledRelease(
      R"({"launcherSha256":")" + b + R"(","version":"0.10.200","product":"desktop",)"
      R"("applicationSha256":")" + a + R"(","notes":[1,{"x":null}]})",
      "desktop");
  ASSERT_TRUE(record.ok()) << record.error().Message();
  EXPECT_EQ(record->product, "desktop");
  EXPECT_EQ(record->version, "0.10.200");
  EXPECT_EQ(record->application_sha, a);
  EXPECT_EQ(record->launcher_sha, b);
}

// The cases are a missing launcherSha256, a null version, an array product, a boolean digest and a
// product with a trailing space. All of them give the same single message.
TEST(InstalledReleaseTest, RefusesWrongMemberTypesAndMissingMembers) {
  std::string a(64, 'a');
  const std::string cases[] = {
      R"({"product":"desktop","version":"1.2.3","applicationSha256":")" + a + R"("})",
      R"({"product":"desktop","version":null,"applicationSha256":")" + a +
          R"(","launcherSha256":")" + a + R"("})",
      R"({"product":["desktop"],"version":"1.2.3","applicationSha256":")" + a +
          R"(","launcherSha256":")" + a + R"("})",
      R"({"product":"desktop","version":"1.2.3","applicationSha256":true,"launcherSha256":")" +
          a + R"("})",
      R"({"product":"desktop ","version":"1.2.3","applicationSha256":")" + a +
          R"(","launcherSha256":")" + a + R"("})",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    Result<InstalledRelease> record = parseInstalledRelease(text, "desktop");
    ASSERT_FALSE(record.ok());
    EXPECT_EQ(record.error().Message(), "invalid managed installation record");
  }
}

// productInstallSpec is the first step of OpenManagedExecutable. Its refusal comes back before the
// nonexistent launcher folder is opened, so no folder error appears.
TEST(ManagedExecutableTest, AnUnknownProductFailsBeforeAnythingIsRead) {
  Result<std::string> path = ManagedExecutable("server", "/nonexistent/TavixStudioLauncher");
  ASSERT_FALSE(path.ok());
  EXPECT_EQ(path.error().Message(), "install cli, or choose desktop on Windows x64");
}

}  // namespace
}  // namespace tavix::release
