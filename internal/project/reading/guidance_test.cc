/*
 * Tests RepositoryGuidance and ValidateRepositoryGuidance on temporary trees. They cover the root
 * file alone, which files apply to selected and new paths and in what order, the count and size
 * limits, and refused paths, ranges and links. They also cover the rules for a set given directly.
 * Under Wine, links cannot be inspected, so the link cases check that nothing is read through
 * them.
 */
#include "internal/project/reading/guidance.h"

#include <gtest/gtest.h>

#include "internal/project/testing/test_tree.h"

namespace tavix::project {
namespace {

using testing::TestTree;

// The paths of the sources in order, so a test can check both the set and the order.
std::vector<std::string> Paths(const std::vector<wire::Source>& sources) {
  std::vector<std::string> out;
  for (const auto& s : sources) out.push_back(s.path);
  return out;
}

TEST(GuidanceTest, RootFileAloneOrNothing) {
  TestTree tree;
  auto root = tree.OpenRoot();
  // With no instruction file at all the result is an empty list, not an error.
  auto none = RepositoryGuidance(*root, {}, {});
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
  tree.Write("AGENTS.md", "Use tabs.\n");
  auto one = RepositoryGuidance(*root, {}, {});
  ASSERT_TRUE(one.ok());
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ((*one)[0].content, "Use tabs.\n");
  EXPECT_FALSE((*one)[0].HasRange());
}

TEST(GuidanceTest, FilesThatApplyFromTheRootDown) {
  TestTree tree;
  tree.Write("AGENTS.md", "root\n");
  tree.Write("web/AGENTS.md", "web\n");
  tree.Write("web/src/AGENTS.md", "src\n");
  tree.Write("web/lib/AGENTS.md", "   \n\n");
  tree.Write("api/AGENTS.md", "api\n");
  tree.Write("api/handlers/AGENTS.md", "handlers\n");
  tree.Write("other/AGENTS.md", "other\n");
  auto root = tree.OpenRoot();
  // web/lib/AGENTS.md holds only whitespace and is skipped. other/AGENTS.md lies above no path and
  // is skipped. web/README.md only adds web/AGENTS.md, and the new path brings in the api files.
  auto r = RepositoryGuidance(*root, {"web/src/app.ts:10-20", "web/README.md", "web/lib/x.ts"},
                              {"api/handlers/new.go"});
  ASSERT_TRUE(r.ok()) << r.error().Message();
  // Depth 0, then depth 1 by name, then depth 2 by name.
  EXPECT_EQ(Paths(*r), (std::vector<std::string>{"AGENTS.md", "api/AGENTS.md", "web/AGENTS.md",
                                                 "api/handlers/AGENTS.md", "web/src/AGENTS.md"}));
}

TEST(GuidanceTest, Limits) {
  TestTree tree;
  auto root = tree.OpenRoot();
  tree.Write("a/AGENTS.md", std::string(1500, 'a'));
  tree.Write("b/AGENTS.md", std::string(1500, 'b'));
  tree.Write("c/AGENTS.md", std::string(1500, 'c'));
  // Each file alone is within the limit, but together they reach 4,500 bytes.
  auto total = RepositoryGuidance(*root, {"a/x", "b/x", "c/x"}, {});
  ASSERT_FALSE(total.ok());
  EXPECT_EQ(total.error().Message(), "AGENTS.md files may contain up to 4,000 UTF-8 bytes in total");

  tree.Write("d/AGENTS.md", std::string(4001, 'd'));
  // A single file over the limit is refused while it is read, with the reading error naming the
  // file.
  auto single = RepositoryGuidance(*root, {"d/x"}, {});
  ASSERT_FALSE(single.ok());
  EXPECT_EQ(single.error().Message(), "\"d/AGENTS.md\" must contain UTF-8 text and be at most 4000 bytes");

  std::vector<std::string> nine;
  for (int i = 0; i < 8; ++i) {
    tree.Write("n" + std::to_string(i) + "/AGENTS.md", "x");
    nine.push_back("n" + std::to_string(i) + "/f");
  }
  tree.Write("AGENTS.md", "root");
  // Eight selections are allowed, but with the root file they give nine files.
  auto many = RepositoryGuidance(*root, nine, {});
  ASSERT_FALSE(many.ok());
  EXPECT_EQ(many.error().Message(), "use at most eight AGENTS.md files");
  nine.push_back("z/f");
  // A ninth selection is refused before any file is looked at.
  EXPECT_EQ(RepositoryGuidance(*root, nine, {}).error().Message(), "select at most eight files");
}

TEST(GuidanceTest, BadInput) {
  TestTree tree;
  tree.Write("real/AGENTS.md", "real\n");
  tree.Symlink("real", "linked");
  tree.Symlink("real/AGENTS.md", "sub/AGENTS.md");
  auto root = tree.OpenRoot();
  EXPECT_EQ(RepositoryGuidance(*root, {".env"}, {}).error().Message(),
            "cannot use repository instructions for \".env\"");
  EXPECT_EQ(RepositoryGuidance(*root, {"a.go:0-1"}, {}).error().Message(),
            "use path:START-END to select up to 160 inclusive lines");
  // New paths that differ only in case count as the same path.
  EXPECT_EQ(RepositoryGuidance(*root, {}, {"a", "A"}).error().Message(),
            "new file path listed more than once: \"A\"");
  if (platform::testing::RunningUnderWine()) {
    // Wine keeps a link as a host link that cannot be looked at, so the refusal cannot show
    // there: the instruction files behind the links look absent, and nothing is read through them.
    for (const char* selection : {"linked/x.go", "sub/x.go"}) {
      auto r = RepositoryGuidance(*root, {selection}, {});
      ASSERT_TRUE(r.ok()) << selection << ": " << r.error().Message();
      EXPECT_TRUE(r->empty()) << selection;
    }
    return;
  }
  // A linked folder and a linked instruction file are both refused, not skipped.
  EXPECT_EQ(RepositoryGuidance(*root, {"linked/x.go"}, {}).error().Message(),
            "path must be a regular file under the working directory: \"linked/AGENTS.md\"");
  EXPECT_EQ(RepositoryGuidance(*root, {"sub/x.go"}, {}).error().Message(),
            "path must be a regular file under the working directory: \"sub/AGENTS.md\"");
}

TEST(GuidanceTest, ValidateSet) {
  const char* malformed = "provide unique AGENTS.md text files with project-relative paths";
  EXPECT_TRUE(ValidateRepositoryGuidance({{"AGENTS.md", "x", 0, 0}, {"a/AGENTS.md", "y", 0, 0}}).ok());
  // A name in another case, a line range, duplicates that differ in case, a path leaving the root
  // and a NUL byte in the content each fail the same check.
  EXPECT_EQ(ValidateRepositoryGuidance({{"agents.md", "x", 0, 0}}).error().Message(), malformed);
  EXPECT_EQ(ValidateRepositoryGuidance({{"AGENTS.md", "x", 1, 1}}).error().Message(), malformed);
  EXPECT_EQ(ValidateRepositoryGuidance({{"a/AGENTS.md", "x", 0, 0}, {"A/AGENTS.md", "y", 0, 0}})
                .error()
                .Message(),
            malformed);
  EXPECT_EQ(ValidateRepositoryGuidance({{"../AGENTS.md", "x", 0, 0}}).error().Message(), malformed);
  EXPECT_EQ(ValidateRepositoryGuidance({{"AGENTS.md", std::string("\0", 1), 0, 0}}).error().Message(),
            malformed);
}

}  // namespace
}  // namespace tavix::project
