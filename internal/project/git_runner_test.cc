/*
 * Exercises gitOutput, gitPrefix, gitEnvironment, SplitNul and IsObjectId against throwaway
 * repositories built with TestTree. The tests cover the output cap at its exact edge, failures and
 * deadlines, and the environment. To check that GIT_* variables cannot redirect a run, this same
 * binary is started as a child in a hostile environment. The child is filtered to one test, which
 * skips itself unless that environment is present.
 */
#include "internal/project/git_runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "internal/base/text.h"
#include "internal/platform/fs.h"
#include "internal/project/testing/test_tree.h"

namespace tavix::project {
namespace {

using testing::ShellQuote;
using testing::TestTree;
namespace fs = std::filesystem;

Context Background() { return Context::Background(); }

// Turns a result into "ok" or its error message, so assertions compare messages directly and print
// them on failure.
std::string ErrorOf(const Result<std::string>& r) { return r.ok() ? "ok" : r.error().Message(); }

TEST(GitRunnerTest, PrefixAtTopAndInSubfolder) {
  TestTree tree;
  tree.GitInit();
  tree.Write("src/app/main.go", "package main\n");
  auto top = gitPrefix(Background(), tree.path());
  ASSERT_TRUE(top.ok()) << ErrorOf(top);
  EXPECT_EQ(*top, "");
  auto sub = gitPrefix(Background(), tree / "src/app");
  ASSERT_TRUE(sub.ok()) << ErrorOf(sub);
  EXPECT_EQ(*sub, "src/app/");

  TestTree plain;
  EXPECT_FALSE(gitPrefix(Background(), plain.path()).ok());
}

TEST(GitRunnerTest, OutputCapIsExact) {
  TestTree tree;
  tree.GitInit();
  // cat-file prints a blob byte for byte, so the first file lands exactly on the cap and the
  // second crosses it by one.
  tree.Write("exact.bin", std::string(kMaxGitOutputBytes, 'x'));
  tree.Write("over.bin", std::string(kMaxGitOutputBytes + 1, 'x'));
  tree.Git("add exact.bin over.bin");
  auto id = [&](const std::string& name) {
    // ":name" resolves the staged blob through the index. On failure the id is empty, so the
    // cat-file that follows fails instead of the test aborting.
    auto out = gitOutput(Background(), tree.path(), {"rev-parse", ":" + name});
    EXPECT_TRUE(out.ok());
    return std::string(TrimSpace(out.ok() ? *out : ""));
  };
  auto exact = gitOutput(Background(), tree.path(), {"cat-file", "blob", id("exact.bin")});
  ASSERT_TRUE(exact.ok()) << ErrorOf(exact);
  EXPECT_EQ(exact->size(), kMaxGitOutputBytes);
  auto over = gitOutput(Background(), tree.path(), {"cat-file", "blob", id("over.bin")});
  EXPECT_EQ(ErrorOf(over),
            "Git reported too many changes. Select a smaller folder or choose files individually");
}

TEST(GitRunnerTest, FailuresAndDeadlines) {
  TestTree tree;
  tree.GitInit();
  // The abbreviation matches no object in the fresh repository, so cat-file exits nonzero and the
  // generic message is returned.
  EXPECT_EQ(ErrorOf(gitOutput(Background(), tree.path(), {"cat-file", "blob", "0000000"})),
            "could not read Git changes from this project");
  // A run that outlives its context is killed and reported as a failed read.
  auto [ctx, cancel] = WithTimeout(Background(), std::chrono::milliseconds(300));
  auto start = Clock::now();
  // The alias runs a shell command that sleeps far past the 300 ms deadline. Returning within 10
  // seconds shows the process was killed rather than waited for.
  auto slow = gitOutput(ctx, tree.path(), {"-c", "alias.slow=!sleep 30", "slow"});
  cancel();
  EXPECT_EQ(ErrorOf(slow), "could not read Git changes from this project");
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
}

TEST(GitRunnerTest, EnvironmentDropsGitVariables) {
  for (const std::string& entry : gitEnvironment()) {
    // Any GIT_ entry that remains must be one of the three that gitEnvironment adds itself.
    if (!HasPrefix(entry, "GIT_")) continue;
    EXPECT_TRUE(entry == "GIT_NO_LAZY_FETCH=1" || entry == "GIT_TERMINAL_PROMPT=0" ||
                entry == "GIT_PAGER=cat")
        << entry;
  }
}

// Run in a child of this test program with GIT_DIR and GIT_WORK_TREE naming another repository:
// Git must still read the folder it is given.
TEST(GitRunnerTest, HostileEnvironmentChild) {
  const char* folder = std::getenv("TAVIX_TEST_FOLDER");
  // Both variables are set only by the parent test, so an ordinary run passes over this one.
  if (!folder || !std::getenv("GIT_DIR")) GTEST_SKIP() << "run by HostileEnvironmentCannotRedirect";
  auto listing = gitOutput(Background(), folder, {"ls-files", "-z"});
  ASSERT_TRUE(listing.ok()) << ErrorOf(listing);
  // Seeing only mine.txt, NUL-terminated as -z prints it, proves Git read the given folder and not
  // the repository that GIT_DIR names.
  EXPECT_EQ(*listing, std::string("mine.txt\0", 9));
}

TEST(GitRunnerTest, HostileEnvironmentCannotRedirect) {
  TestTree mine, other;
  mine.GitInit();
  mine.Write("mine.txt", "x\n");
  mine.Commit();
  other.GitInit();
  other.Write("other.txt", "y\n");
  other.Commit();
  auto self = platform::ExecutablePath();
  ASSERT_TRUE(self.ok());
  std::string command = "TAVIX_TEST_FOLDER=" + ShellQuote(mine.path()) +
                        " GIT_DIR=" + ShellQuote(other / ".git") +
                        " GIT_WORK_TREE=" + ShellQuote(other.path()) +
                        " GIT_INDEX_FILE=" + ShellQuote(other / ".git/index") + " " +
                        ShellQuote(*self) +
                        " --gtest_filter=GitRunnerTest.HostileEnvironmentChild >/dev/null 2>&1";
  // Output is discarded; the child's exit status alone reports whether its test passed.
  EXPECT_EQ(std::system(command.c_str()), 0);
}

TEST(GitRunnerTest, SplitNulAndObjectIds) {
  // Adjacent and trailing NULs would yield empty pieces, which are dropped.
  EXPECT_EQ(SplitNul(std::string("a\0b c\0\0", 7)), (std::vector<std::string_view>{"a", "b c"}));
  EXPECT_TRUE(SplitNul("").empty());
  EXPECT_TRUE(IsObjectId(std::string(40, 'a')));
  EXPECT_TRUE(IsObjectId(std::string(64, '0')));
  EXPECT_FALSE(IsObjectId(std::string(40, 'A')));
  EXPECT_FALSE(IsObjectId("-c"));
}

}  // namespace
}  // namespace tavix::project
