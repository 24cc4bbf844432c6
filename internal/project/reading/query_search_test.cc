#include <gtest/gtest.h>

#include "internal/project/reading/query_search.h"
#include "internal/project/reading/query_search_internal.h"
#include "internal/project/testing/test_tree.h"

namespace tavix::project {
namespace {

using testing::Lines;
using testing::TestTree;
using Texts = std::vector<std::string>;

Result<ContextResult> Explore(const platform::Root& root, const Texts& queries) {
  return SearchContextQueries(Context::Background(), root, queries);
}

Texts PathsOf(const ContextResult& result) {
  Texts paths;
  for (const ContextMatch& m : result.matches) paths.push_back(m.path);
  return paths;
}

queryCandidate Rank(const std::string& path, std::string_view text, const Texts& queries) {
  return rankQueryMatches(Context::Background(), path, text, true, queries,
                          prepareQueries(queries));
}

TEST(QuerySearchTest, PreparesLowerCaseFormsAndNamedPaths) {
  preparedQueries p = prepareQueries({"Retry Delay", "./src/API/client.ts", "README.md",
                                      "./node_modules/x.js", "a/b\tc", "../outside/x.go",
                                      "/etc/passwd"});
  EXPECT_EQ(p.forms, (Texts{"retry delay", "src/api/client.ts", "readme.md",
                            "./node_modules/x.js", "a/b\tc", "../outside/x.go", "/etc/passwd"}));
  // Only a path the scan may read is named, never one outside the project; a bare file name is
  // not a path.
  EXPECT_EQ(p.named, (NamedPaths{{"src/api/client.ts", "src/API/client.ts"}}));
}

TEST(QuerySearchTest, RanksTheBestLineOfAFile) {
  // Each line match counts 3, each path match 16; ties go to the earlier line.
  queryCandidate both = Rank("lib/net.go", Lines(1, 9, "x ") + "Backoff here\nretry delay, BACKOFF\n" +
                                               "retry delay and backoff\n" + Lines(13, 30, "y "),
                             {"retry delay", "backoff"});
  EXPECT_EQ(both.score, 6);
  EXPECT_EQ(both.terms, 0b11);
  EXPECT_EQ(both.match.line, 11);
  EXPECT_EQ(both.match.startLine, 5);
  EXPECT_EQ(both.match.endLine, 17);
  EXPECT_EQ(both.match.snippet, "retry delay, BACKOFF");
  EXPECT_EQ(both.match.terms, (Texts{"retry delay", "backoff"}));
  EXPECT_TRUE(both.match.selectable);

  // A path match alone anchors the first non-blank line; a line with more matches wins.
  queryCandidate by_name = Rank("deploy/Dockerfile", "\n\n  FROM debian\nRUN make\n", {"Dockerfile"});
  EXPECT_EQ(by_name.score, 16);
  EXPECT_EQ(by_name.match.line, 3);
  EXPECT_EQ(by_name.match.startLine, 1);
  EXPECT_EQ(by_name.match.endLine, 4);
  EXPECT_EQ(by_name.match.snippet, "FROM debian");
  EXPECT_EQ(by_name.match.terms, (Texts{"Dockerfile"}));
  EXPECT_EQ(Rank("deploy/Dockerfile", "FROM debian\n# see dockerfile docs\n", {"Dockerfile"}).match.line, 2);

  // The snippet of a long line starts 35 characters before the earliest match.
  std::string long_line = std::string(300, 'a') + " needle " + std::string(300, 'b') + "\n";
  queryCandidate wide = Rank("w.txt", long_line, {"needle"});
  EXPECT_EQ(wide.match.snippet, "\u2026" + long_line.substr(266, 180) + "\u2026");

  // A window over 12,288 bytes shrinks to the line; a line over 12,288 bytes is never read.
  std::string big = std::string(7000, 'x') + "\nneedle\n" + std::string(7000, 'y') + "\n";
  queryCandidate narrow = Rank("n.txt", big, {"needle"});
  EXPECT_EQ(narrow.match.startLine, 2);
  EXPECT_EQ(narrow.match.endLine, 2);
  EXPECT_EQ(Rank("l.txt", std::string(12300, 'x') + " needle\n", {"needle"}).score, 0);

  // Unicode letters compare case-insensitively; unread and empty files never qualify.
  EXPECT_EQ(Rank("u.txt", "ÄRGER ist groß\n", {"ärger"}).score, 3);
  EXPECT_EQ(rankQueryMatches(Context::Background(), "x.txt", "needle\n", false, {"needle"},
                             prepareQueries({"needle"})).score, 0);
  EXPECT_EQ(Rank("needle", "", {"needle"}).score, 0);
  EXPECT_EQ(Rank("x.txt", "nothing\n", {"needle"}).score, 0);
}

TEST(QuerySearchTest, EveryQueryIsRepresentedBeforeTheRestFill) {
  if (testing::GitMissingUnderWine()) GTEST_SKIP() << testing::kGitMissingUnderWine;
  TestTree tree;
  tree.GitInit();
  // "a.txt" and "c.txt" score the same: the scan order keeps a.txt first.
  tree.Write("a.txt", "backoff\n");
  tree.Write("b.txt", "backoff with jitter\n");
  tree.Write("c.txt", "backoff\n");
  tree.Write("d.txt", "jitter\n");
  tree.Write("e.txt", "retry delay\n");
  tree.Write("f.txt", "nothing\n");
  auto root = tree.OpenRoot();
  auto r = Explore(*root, {"Retry Delay", "backoff", "jitter"});
  ASSERT_TRUE(r.ok()) << r.error().Message();
  // e.txt is the only file for the first query; b.txt represents both others.
  EXPECT_EQ(PathsOf(*r), (Texts{"e.txt", "b.txt", "a.txt", "c.txt", "d.txt"}));
  EXPECT_EQ(r->matches[0].terms, (Texts{"Retry Delay"}));
  EXPECT_EQ(r->queries, (Texts{"Retry Delay", "backoff", "jitter"}));
  EXPECT_FALSE(r->limited);

  // The query order decides which file represents a query.
  auto r2 = Explore(*root, {"retry delay", "backoff"});
  ASSERT_TRUE(r2.ok());
  EXPECT_EQ(PathsOf(*r2), (Texts{"e.txt", "a.txt", "b.txt", "c.txt"}));

  auto none = Explore(*root, {"no such text"});
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->matches.empty());
  EXPECT_EQ(none->queries, (Texts{"no such text"}));
  EXPECT_EQ(EncodeJson(ToJson(*none)), R"({"matches":[],"limited":false,"queries":["no such text"]})");
}

TEST(QuerySearchTest, EightMatchesAtMost) {
  TestTree tree;
  for (int i = 1; i <= 9; ++i) tree.Write("f" + std::to_string(i) + ".txt", "backoff\n");
  auto root = tree.OpenRoot();
  auto r = Explore(*root, {"backoff"});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->matches.size(), 8u);
  EXPECT_EQ(r->matches.front().path, "f1.txt");
  EXPECT_TRUE(r->limited);
}

TEST(QuerySearchTest, NamedPathsAreReadBeforeTheLimitsCutThem) {
  TestTree tree;
  // More names than one scan examines (key files are counted, never read): a walk in name order
  // never reaches "zz".
  for (int i = 0; i < 12000; ++i) tree.Write("a/f" + std::to_string(i) + ".key", "");
  tree.Write("zz/src/api/client.ts", "export const base = 1;\n");
  auto root = tree.OpenRoot();
  auto r = Explore(*root, {"./zz/src/api/client.ts", "base"});
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(PathsOf(*r), (Texts{"zz/src/api/client.ts"}));
  EXPECT_EQ(r->matches[0].terms, (Texts{"./zz/src/api/client.ts", "base"}));
  EXPECT_TRUE(r->limited);
  auto unnamed = Explore(*root, {"base"});
  ASSERT_TRUE(unnamed.ok());
  EXPECT_TRUE(unnamed->matches.empty());
}

TEST(QuerySearchTest, NoQueriesSearchNothingAndAnEndedContextFails) {
  TestTree tree;
  tree.Write("a.txt", "backoff\n");
  auto root = tree.OpenRoot();
  auto empty = Explore(*root, {});
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(EncodeJson(ToJson(*empty)), R"({"matches":[],"limited":false})");

  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  for (const Texts& queries : {Texts{}, Texts{"backoff"}}) {
    auto r = SearchContextQueries(ctx, *root, queries);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Message(), "context canceled");
  }
}

}  // namespace
}  // namespace tavix::project
