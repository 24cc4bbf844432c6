/*
 * Checks that the folder sweep removes only folders marked by an exited process, and leaves live
 * marks, foreign marks, unmarked names and links alone. It points TMPDIR at a private folder so
 * that only this test's folders are seen.
 */
#include "internal/project/verify/leftovers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "internal/platform/child.h"
#include "internal/platform/fs.h"
#include "internal/platform/process.h"
#include "internal/platform/process_control.h"
#include "internal/platform/process_mark.h"

namespace tavix::project {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(StaleVerificationFolderTest, OnlyFoldersOfAProcessThatIsGoneAreRemoved) {
  auto made = platform::MakeTempDir("tavix-leftovers-test-");
  ASSERT_TRUE(made.ok());
  const std::string temp = *made;
  // Saved so it can be restored at the end; the test relies on the sweep finding its folders under
  // TMPDIR.
  const std::string saved = platform::GetEnv("TMPDIR");
  ASSERT_TRUE(platform::SetEnv("TMPDIR", temp).ok());

  // A real process that is killed, and one that still runs.
  auto dead = platform::ChildProcess::Start("sleep", {"600"});
  auto live = platform::ChildProcess::Start("sleep", {"600"});
  ASSERT_TRUE(dead.ok() && live.ok());
  auto dead_mark = (*dead)->Mark();
  auto live_mark = (*live)->Mark();
  ASSERT_TRUE(dead_mark.ok() && live_mark.ok());
  // Killed and waited for, so dead_mark names a process that is gone when the sweep runs.
  ASSERT_TRUE((*dead)->Send(platform::ChildProcess::Signal::kKill).ok());
  ASSERT_TRUE((*dead)->Wait(30s).ok());

  // The form folderMark parses: prefix, mark, dash, suffix.
  const std::string stale = "tavix-verify-" + *dead_mark + "-1a2b3c";
  // Each must survive: a live process, this process, a mark not reported gone, and a name with
  // nothing before its last dash.
  const std::string kept[] = {
      "tavix-verify-" + *live_mark + "-1a2b3c",
      verificationFolderPrefix() + "4d5e6f",  // this process's own
      "tavix-verify-0123456789abcdef.1.1-1a2b3c",  // made on another system or namespace
      "tavix-verify-1a2b3c",  // no mark to go by
  };
  // Nested contents check that removal is recursive, not an empty-folder delete.
  fs::create_directories(temp + "/" + stale + "/workspace/pkg");
  { std::ofstream(temp + "/" + stale + "/workspace/pkg/a.py") << "x = 1\n"; }
  for (const std::string& name : kept) fs::create_directory(temp + "/" + name);
  // A link under a stale name is neither followed nor removed.
  fs::create_directory(temp + "/target");
  { std::ofstream(temp + "/target/keep.txt") << "keep\n"; }
  // This name passes the mark check. Whether the link and its target survive therefore depends on
  // how links are listed and removed, not on the name.
  const std::string link = "tavix-verify-" + *dead_mark + "-777777";
  fs::create_directory_symlink(temp + "/target", temp + "/" + link);

  // Runs in this process, whose own mark is live, so its own prefixed folder must be kept.
  Status removed = removeStaleVerificationFolders();
  EXPECT_TRUE(removed.ok()) << removed.error().Message();
  EXPECT_FALSE(fs::exists(temp + "/" + stale));
  for (const std::string& name : kept) EXPECT_TRUE(fs::is_directory(temp + "/" + name)) << name;
  EXPECT_TRUE(fs::is_symlink(temp + "/" + link));
  // The target's file proves the removal did not follow the link.
  EXPECT_TRUE(fs::exists(temp + "/target/keep.txt"));

  (void)platform::SetEnv("TMPDIR", saved);
  (void)platform::RemoveAll(temp);
}

}  // namespace
}  // namespace tavix::project
