// Git must never start a program that the opened folder's own configuration names.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "internal/project/git/git_changes.h"
#include "internal/project/git/git_review.h"
#include "internal/project/reading/search.h"
#include "internal/project/testing/test_tree.h"

namespace tavix::project {
namespace {

using testing::ShellQuote;
using testing::TestTree;
namespace fs = std::filesystem;

Context Background() { return Context::Background(); }

// A downloaded folder can name programs in its own Git configuration (directly or through an
// included file) that Git would start while merely listing changes. None of them may run, and
// the listings must still be right.
TEST(GitRunnerTest, ConfiguredProgramsNeverRun) {
  TestTree tree, outside;
  outside.Mkdir("fired");
  const std::string fired = outside / "fired";
  auto touch = [&](const std::string& name) { return "touch " + ShellQuote(fired + "/" + name); };
  auto script = [&](const std::string& file, const std::string& name) {
    outside.Write(file, "#!/bin/sh\n" + touch(name) + "\ncat\n");
    outside.Chmod(file, fs::perms::owner_all);
    return outside / file;
  };

  tree.GitInit();
  const std::vector<std::string> files = {"a.txt", "b.txt", "c.txt", "d.txt",
                                          "e.txt", "f.txt", "g.txt"};
  for (const std::string& name : files) tree.Write(name, "one\n");
  tree.Write(".gitattributes",
             "a.txt filter=clean\nb.txt filter=process\nc.txt diff=conv\nd.txt diff=tool\n"
             "e.txt filter=included\nf.txt filter=conditional\ng.txt filter=x=y\n");
  tree.Commit();

  auto set = [&](const std::string& name, const std::string& value) {
    tree.Git("config " + name + " " + ShellQuote(value));
  };
  set("filter.clean.clean", touch("filter-clean") + "; cat");
  set("filter.clean.smudge", touch("filter-smudge") + "; cat");
  set("filter.process.process", script("process.sh", "filter-process"));
  set("filter.x=y.clean", touch("filter-odd-name") + "; cat");
  set("diff.conv.textconv", touch("textconv") + "; cat");
  set("diff.tool.command", touch("diff-command"));
  set("diff.external", touch("diff-external"));
  set("core.fsmonitor", script("monitor.sh", "fsmonitor"));
  outside.Mkdir("hooks");
  for (const char* hook : {"post-index-change", "reference-transaction", "pre-auto-gc"}) {
    script(std::string("hooks/") + hook, hook);
  }
  set("core.hooksPath", outside / "hooks");
  script("git-hook.sh", "repository-hook");
  tree.Run("mkdir -p .git/hooks && cp " + ShellQuote(outside / "git-hook.sh") +
           " .git/hooks/post-index-change");
  set("credential.helper", "!" + touch("credential"));
  set("core.sshCommand", touch("ssh"));
  set("core.askPass", script("askpass.sh", "askpass"));
  set("pager.status", touch("pager"));
  // Settings brought in from files the folder carries.
  tree.Write("shared.cfg", "[filter \"included\"]\n\tclean = " + touch("include-clean") +
                               "; cat\n\tprocess = " +
                               script("included.sh", "include-process") + "\n");
  tree.Write("when.cfg", "[filter \"conditional\"]\n\tclean = " + touch("include-if") + "; cat\n");
  set("include.path", "../shared.cfg");
  set("includeIf.gitdir:" + tree.path() + "/.git.path", "../when.cfg");

  // Same sizes, other times: Git has to read every file again to know whether it changed.
  for (const std::string& name : files) {
    tree.Write(name, "ONE\n");
    tree.Run("touch -d 2001-01-01 " + name);
  }
  auto root = tree.OpenRoot();
  ASSERT_TRUE(root);
  const Context ctx = Background();

  auto changed = Changed(ctx, *root);
  ASSERT_TRUE(changed.ok()) << changed.error().Message();
  std::vector<std::string> expected = files;
  expected.push_back("shared.cfg");
  expected.push_back("when.cfg");
  std::sort(changed->begin(), changed->end());
  EXPECT_EQ(*changed, expected);

  auto lines = ChangedContext(ctx, *root);
  ASSERT_TRUE(lines.ok()) << lines.error().Message();
  std::set<std::string> with_lines;
  for (const ContextMatch& match : lines->matches) with_lines.insert(match.path);
  for (const std::string& name : files) EXPECT_TRUE(with_lines.count(name)) << name;

  auto review = PrepareGitReview(ctx, *root, {"a.txt", "e.txt"});
  ASSERT_TRUE(review.ok()) << review.error().Message();
  EXPECT_EQ(review->files, (std::vector<std::string>{"a.txt", "e.txt"}));
  EXPECT_NE(review->patch.find("--- a/a.txt\n+++ b/a.txt\n@@ -1,1 +1,1 @@\n-one\n+ONE\n"),
            std::string::npos)
      << review->patch;

  auto found = Search(ctx, *root, "ONE");
  ASSERT_TRUE(found.ok()) << found.error().Message();
  std::set<std::string> found_in;
  for (const SearchMatch& match : found->matches) found_in.insert(match.path);
  EXPECT_EQ(found_in, std::set<std::string>(files.begin(), files.end()));

  std::string ran;
  for (const auto& entry : fs::directory_iterator(fired)) {
    ran += " " + entry.path().filename().string();
  }
  EXPECT_EQ(ran, "") << "started:" << ran;
}

// The configuration is listed once per operation, never kept for the next one: a program set
// after an operation (or between two operations on the same folder) is still overridden.
TEST(GitRunnerTest, ConfigurationChangedBetweenOperationsIsSeen) {
  TestTree tree, outside;
  outside.Mkdir("fired");
  const std::string marker = outside / "fired/clean";
  tree.GitInit();
  tree.Write("a.txt", "one\n");
  tree.Write(".gitattributes", "a.txt filter=late\n");
  tree.Commit();
  auto root = tree.OpenRoot();
  ASSERT_TRUE(root);
  const Context ctx = Background();
  ASSERT_TRUE(Changed(ctx, *root).ok());  // lists the configuration without the filter
  tree.Git("config filter.late.clean " + ShellQuote("touch " + ShellQuote(marker) + "; cat"));
  tree.Write("a.txt", "ONE\n");
  tree.Run("touch -d 2001-01-01 a.txt");

  auto changed = Changed(ctx, *root);
  ASSERT_TRUE(changed.ok()) << changed.error().Message();
  EXPECT_EQ(*changed, (std::vector<std::string>{"a.txt"}));
  auto lines = ChangedContext(ctx, *root);
  ASSERT_TRUE(lines.ok()) << lines.error().Message();
  EXPECT_FALSE(fs::exists(marker)) << "the filter set after the first operation ran";
}

}  // namespace
}  // namespace tavix::project
