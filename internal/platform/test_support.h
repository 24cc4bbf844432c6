// Small helpers for the platform tests: a scratch folder and direct file set-up.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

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

}  // namespace tavix::platform::testing
