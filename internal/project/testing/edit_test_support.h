// Test fixture for edits: a temporary project folder with real files, and a private
// configuration folder for the transaction records.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "internal/base/text.h"
#include "internal/platform/fs.h"
#include "internal/platform/process_control.h"
#include "internal/platform/root.h"
#include "internal/platform/test_support.h"
#include "internal/project/edits/plan.h"
#include "internal/project/paths.h"
#include "internal/project/snapshot.h"

namespace tavix::project::testing {

// The permission bits a file keeps of mode: all of them on Linux; on Windows only the owner-write
// bit, kept as the read-only attribute, so that every file reads back as 0644 or 0444.
inline uint32_t KeptMode(uint32_t mode) {
#ifdef _WIN32
  return (mode & 0200) ? 0644 : 0444;
#else
  return mode;
#endif
}

// The state of one file as a test sees it: its text and permission bits, compared as the system
// keeps them.
struct FileState {
  std::string text;
  uint32_t mode = 0;
  bool operator==(const FileState& other) const {
    return text == other.text && KeptMode(mode) == KeptMode(other.mode);
  }
};
inline std::ostream& operator<<(std::ostream& out, const FileState& state) {
  return out << "{mode " << std::oct << state.mode << std::dec << ", \"" << state.text << "\"}";
}

// Every regular file of a project by path (links and folders left out).
using Tree = std::map<std::string, FileState>;

class EditTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform::testing::SetConfigHome(config_.path()).ok());
    auto root = platform::Root::Open(project_.path());
    ASSERT_TRUE(root.ok()) << root.error().Message();
    root_ = std::move(root).value();
  }

  const platform::Root& root() const { return *root_; }
  const std::string& projectPath() const { return project_.path(); }
  std::string transactionFolder() const { return config_.path() + "/TavixAI/edit-transactions"; }

  // Creates or replaces a file with the given text and permission bits (a new file object).
  void Write(const std::string& name, const std::string& text, uint32_t mode = 0644) {
    (void)root_->Remove(name);
    auto file = root_->CreateExclusive(name, 0600);
    ASSERT_TRUE(file.ok()) << file.error().Message();
    ASSERT_TRUE(file->WriteAll(text).ok());
    ASSERT_TRUE(file->Chmod(mode).ok());
    ASSERT_TRUE(file->Close().ok());
  }
  void Mkdir(const std::string& name) { ASSERT_TRUE(root_->Mkdir(name, 0755).ok()) << name; }
  void Chmod(const std::string& name, uint32_t mode) {
    auto file = root_->OpenRead(name);
    ASSERT_TRUE(file.ok()) << file.error().Message();
    ASSERT_TRUE(file->Chmod(mode).ok());
  }
  void Symlink(const std::string& target, const std::string& name) { project_.Symlink(target, name); }
  void Remove(const std::string& name) { ASSERT_TRUE(root_->Remove(name).ok()) << name; }
  void Rename(const std::string& from, const std::string& to) {
    ASSERT_TRUE(root_->Rename(from, to).ok()) << from;
  }

  bool Exists(const std::string& name) const { return root_->Lstat(name).ok(); }
  std::string Read(const std::string& name) const { return project_.Read(name); }
  uint32_t Mode(const std::string& name) const {
    auto info = root_->Lstat(name);
    return info.ok() ? info->perm : 0;
  }
  FileState State(const std::string& name) const { return {Read(name), Mode(name)}; }

  // Every regular file below the project folder.
  Tree Files() const {
    Tree tree;
    Status walked = root_->Walk(".", [&](const std::string& path, const platform::DirEntry& entry) {
      auto info = root_->Lstat(path);
      if (info.ok() && info->IsRegular()) tree[path] = {project_.Read(path), info->perm};
      return platform::Root::WalkAction::kContinue;
    });
    EXPECT_TRUE(walked.ok());
    return tree;
  }
  // Names of project entries that only a transaction in progress leaves behind.
  std::vector<std::string> StageFiles() const {
    std::vector<std::string> stages;
    for (const auto& [path, state] : Files()) {
      std::string_view base = BaseName(path);
      if (HasPrefix(base, ".tavix-stage-")) stages.push_back(path);
    }
    return stages;
  }
  // Files of the transaction folder other than lock files.
  std::vector<std::string> RecordFiles() const {
    std::vector<std::string> names;
    auto folder = platform::Root::Open(transactionFolder());
    if (!folder.ok()) return names;
    Status walked = (*folder)->Walk(".", [&](const std::string& path, const platform::DirEntry&) {
      if (!HasSuffix(path, ".lock")) names.push_back(path);
      return platform::Root::WalkAction::kContinue;
    });
    EXPECT_TRUE(walked.ok());
    return names;
  }
  bool HasPending() const {
    for (const std::string& name : RecordFiles()) {
      if (HasPrefix(name, ".pending-") || HasSuffix(name, ".json")) return true;
    }
    return false;
  }

  Snapshot Snap(const std::string& selection) const {
    auto snapshot = ReadSelection(*root_, selection);
    EXPECT_TRUE(snapshot.ok()) << snapshot.error().Message();
    return snapshot.ok() ? *snapshot : Snapshot{};
  }
  // A text change of a whole file or line range, as a proposal would make it.
  Change TextChange(const std::string& selection, const std::string& after) const {
    Snapshot snapshot = Snap(selection);
    Change change;
    change.before = snapshot;
    change.after = after;
    return change;
  }
  Change Creation(const std::string& path, const std::string& text) const {
    Change change;
    change.before.path = path;
    change.before.mode = 0600;
    change.after = text;
    change.create = true;
    return change;
  }

 private:
  platform::testing::ScratchDir config_;
  platform::testing::ScratchDir project_;
  std::unique_ptr<platform::Root> root_;
};

}  // namespace tavix::project::testing
