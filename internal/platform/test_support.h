// Small helpers for the platform tests: a scratch folder and direct file set-up.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "internal/platform/child.h"
#include "internal/platform/process.h"

namespace tavix::platform::testing {

// A fresh folder under the system's temporary folder, removed with everything in it.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tavix-platform-XXXXXX").string();
    char* made = ::mkdtemp(pattern.data());
    if (made == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ec;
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
    ASSERT_EQ(::mkdir((*this / name).c_str(), 0755), 0) << name;
  }
  void Symlink(const std::string& target, const std::string& name) const {
    ASSERT_EQ(::symlink(target.c_str(), (*this / name).c_str()), 0) << name;
  }
  bool Exists(const std::string& name) const {
    struct stat st;
    return ::lstat((*this / name).c_str(), &st) == 0;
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
