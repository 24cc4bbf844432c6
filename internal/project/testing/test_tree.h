// Test helpers: a scratch project folder with real files, links and Git repositories.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "internal/base/context.h"
#include "internal/platform/process.h"
#include "internal/platform/root.h"
#include "internal/platform/test_support.h"

namespace tavix::project::testing {

namespace fs = std::filesystem;

// Quotes a word for the shell.
inline std::string ShellQuote(const std::string& word) {
  std::string out = "'";
  for (char c : word) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// Under Wine a Windows program finds Git only through a forwarder to the host's Git on the search
// path; until one is there, tests that need Git skip under Wine. Never true on Linux.
inline bool GitMissingUnderWine() {
  return platform::testing::RunningUnderWine() && !platform::LookPath("git").ok();
}
inline constexpr char kGitMissingUnderWine[] =
    "no git on the search path under Wine: put build-windows/bin/forward on WINEPATH";

#ifdef _WIN32
// The words of a command line written for the shell: blanks split, single quotes group.
inline std::vector<std::string> ShellWords(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  bool quoted = false, any = false;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == '\'' && !quoted) {
      quoted = any = true;
    } else if (c == '\'' && quoted) {
      quoted = false;
    } else if (c == '\\' && !quoted && i + 1 < line.size()) {
      word += line[++i];
      any = true;
    } else if (c == ' ' && !quoted) {
      if (any) words.push_back(word);
      word.clear();
      any = false;
    } else {
      word += c;
      any = true;
    }
  }
  if (any) words.push_back(word);
  return words;
}
#endif

class TestTree {
 public:
  TestTree() {
    std::random_device random;
    path_ = fs::temp_directory_path() / ("tavix-project-" + std::to_string(random()) +
                                         std::to_string(random()));
    fs::create_directories(path_);
    path_ = fs::canonical(path_);
  }
  ~TestTree() {
    std::error_code ec;
    // Folders made unreadable by a test must be readable again to be removed.
    for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_directory(ec) && !it->is_symlink(ec)) {
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
      }
    }
    fs::remove_all(path_, ec);
  }
  TestTree(const TestTree&) = delete;
  TestTree& operator=(const TestTree&) = delete;

  std::string path() const { return path_.string(); }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

  void Write(const std::string& name, const std::string& data) const {
    fs::path file = path_ / name;
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << data;
    ASSERT_TRUE(out.good()) << name;
  }
  std::string Read(const std::string& name) const {
    std::ifstream in(path_ / name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  void Mkdir(const std::string& name) const { fs::create_directories(path_ / name); }
  void Symlink(const std::string& target, const std::string& name) const {
    fs::create_directories((path_ / name).parent_path());
    platform::testing::MakeSymlink(target, (path_ / name).string());
  }
  // Calls fn with the relative path of every regular file.
  template <class Fn>
  void Walk(Fn&& fn) const {
    for (const auto& entry : fs::recursive_directory_iterator(path_)) {
      if (entry.is_regular_file() && !entry.is_symlink()) {
        fn(fs::relative(entry.path(), path_).generic_string());
      }
    }
  }
  void Remove(const std::string& name) const { fs::remove_all(path_ / name); }
  void Chmod(const std::string& name, fs::perms perms) const { fs::permissions(path_ / name, perms); }
#ifndef _WIN32  // named pipes in the file system are POSIX's
  void Fifo(const std::string& name) const { Run("mkfifo " + ShellQuote(*this / name)); }
#endif

  // Runs a shell command in the tree; fails the test when it fails.
  void Run(const std::string& command) const {
    std::string line = "cd " + ShellQuote(path()) + " && " + command + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(line.c_str()), 0) << command;
  }
  // git with a fixed identity and no user or system configuration.
  void Git(const std::string& args) const {
#ifdef _WIN32
    // No shell: git is started by name, with the same settings in its environment.
    platform::ProcessSpec spec;
    spec.program = "git";
    spec.args = {"-c", "user.name=Test", "-c", "user.email=test@example.com", "-c",
                 "init.defaultBranch=main", "-c", "core.autocrlf=false"};
    for (std::string& word : ShellWords(args)) spec.args.push_back(std::move(word));
    spec.dir = path();
    spec.env = platform::CurrentEnvironment();
    spec.env.push_back("GIT_CONFIG_NOSYSTEM=1");
    spec.env.push_back("HOME=" + path());
    spec.stderrMode = platform::ProcessSpec::Stderr::kMerge;
    auto ran = platform::RunProcess(Context::Background(), spec);
    ASSERT_TRUE(ran.ok()) << args << ": " << ran.error().Message();
    ASSERT_EQ(ran->exitCode, 0) << args << ": " << ran->output;
#else
    Run("GIT_CONFIG_NOSYSTEM=1 HOME=" + ShellQuote(path()) +
        " git -c user.name=Test -c user.email=test@example.com -c init.defaultBranch=main "
        "-c core.autocrlf=false " + args);
#endif
  }
  void GitInit() const { Git("init -q ."); }
  void Commit(const std::string& message = "commit") const {
    Git("add -A .");
    Git("commit -q --allow-empty -m " + ShellQuote(message));
  }

  std::unique_ptr<platform::Root> OpenRoot(const std::string& sub = "") const {
    auto root = platform::Root::Open(sub.empty() ? path() : *this / sub);
    EXPECT_TRUE(root.ok()) << (root.ok() ? "" : root.error().Message());
    return root.ok() ? std::move(*root) : nullptr;
  }

  // Whether permission bits keep this process out (they do not for a privileged user).
  bool PermissionsApply() const {
    Write(".probe", "x");
    Chmod(".probe", fs::perms::none);
    std::ifstream in(path_ / ".probe");
    bool applies = !in.is_open();
    in.close();
    Chmod(".probe", fs::perms::owner_read | fs::perms::owner_write);
    fs::remove(path_ / ".probe");
    return applies;
  }

 private:
  fs::path path_;
};

inline std::string Lines(int from, int to, const std::string& prefix = "line ") {
  std::string out;
  for (int i = from; i <= to; ++i) out += prefix + std::to_string(i) + "\n";
  return out;
}

}  // namespace tavix::project::testing
