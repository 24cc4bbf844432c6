// Small helpers for the platform tests: a scratch folder and direct file set-up.
#pragma once

#ifdef _WIN32
#include <windows.h>
#endif

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "internal/platform/child.h"
#include "internal/platform/fs.h"
#include "internal/platform/process.h"
#include "internal/platform/process_control.h"

namespace tavix::platform::testing {

// Whether this Windows program runs under Wine (false on Linux), for the few checks that cannot
// hold there: Wine keeps a link as a host link that cannot be looked at, and has no Windows
// interpreters.
inline bool RunningUnderWine() {
#ifdef _WIN32
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
  return false;
#endif
}

// A symbolic link at link pointing to target. Windows tells folder links from file links: the link
// is a folder link when target ends in "/" or names a folder (relative to the link's folder).
inline void MakeSymlink(const std::string& target, const std::string& link) {
#ifdef _WIN32
  namespace fs = std::filesystem;
  // The C++ library of mingw makes no links: the system's own call does.
  fs::path to = fs::path(target).make_preferred();
  std::error_code ec;
  bool folder = (!target.empty() && target.back() == '/') ||
                fs::is_directory(to.is_absolute() ? to : fs::path(link).parent_path() / to, ec);
  DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE | (folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0);
  std::wstring from = fs::path(link).make_preferred().wstring();
  ASSERT_TRUE(::CreateSymbolicLinkW(from.c_str(), to.wstring().c_str(), flags)) << link;
#else
  std::error_code ec;
  std::filesystem::create_symlink(target, link, ec);
  ASSERT_FALSE(ec) << link << ": " << ec.message();
#endif
}

// Points this process's user configuration folder (platform::UserConfigDir) at path.
inline Status SetConfigHome(const std::string& path) {
#ifdef _WIN32
  return SetEnv("APPDATA", path);
#else
  return SetEnv("XDG_CONFIG_HOME", path);
#endif
}

// A fresh folder under the system's temporary folder, removed with everything in it.
class ScratchDir {
 public:
  ScratchDir() {
    auto made = MakeTempDir("tavix-platform-");
    if (!made.ok()) ADD_FAILURE() << made.error().Message();
    if (made.ok()) path_ = *made;
  }
  ~ScratchDir() {
    std::error_code ec;
#ifdef _WIN32
    // Windows removes no read-only file: give every file its owner-write bit back first.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      std::error_code ignored;
      if (it->is_regular_file(ignored)) {
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::add, ignored);
      }
    }
    ec.clear();
#endif
    std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  void Write(const std::string& name, const std::string& data) const {
    std::ofstream out(*this / name, std::ios::binary | std::ios::trunc);
    out << data;
    ASSERT_TRUE(out.good()) << name;
  }
  void Mkdir(const std::string& name) const {
    std::error_code ec;
    ASSERT_TRUE(std::filesystem::create_directory(*this / name, ec)) << name << ": " << ec.message();
  }
  // A symbolic link; a target ending in "/" is made a folder link (Windows tells the two apart).
  void Symlink(const std::string& target, const std::string& name) const { MakeSymlink(target, *this / name); }
  bool Exists(const std::string& name) const {
    std::error_code ec;
    return std::filesystem::symlink_status(*this / name, ec).type() !=
           std::filesystem::file_type::not_found;
  }
  std::string Read(const std::string& name) const {
    std::ifstream in(*this / name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

 private:
  std::string path_;
};

// A private X server for tests of the window and the folder picker. display() is empty when Xvfb
// is not installed or did not start; the server ends with the object. No thread is started, so a
// death test may fork while the display runs.
class VirtualDisplay {
 public:
  VirtualDisplay() {
#ifndef _WIN32  // an X server serves the Linux window only
    if (!LookPath("Xvfb").ok()) return;
    // Xvfb writes the display number it chose into a file.
    auto server = ChildProcess::Start(
        "sh", {"-c", "exec Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x800x24 3>\"$1\"", "sh",
               scratch_ / "display"});
    if (!server.ok()) return;
    server_ = std::move(*server);
    for (auto until = Clock::now() + std::chrono::seconds(20); Clock::now() < until;
         std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
      std::string number = scratch_.Read("display");
      if (!number.empty() && number.back() == '\n') {
        number.pop_back();
        display_ = ":" + number;
        return;
      }
    }
#endif
  }
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  const std::string& display() const { return display_; }

 private:
  ScratchDir scratch_;
  std::unique_ptr<ChildProcess> server_;  // killed and reaped with the object
  std::string display_;
};

}  // namespace tavix::platform::testing
