/*
 * Tests how task text becomes ranking terms and how a file's best window is chosen, then drives
 * SuggestContext over temporary trees. The term tests cover code words split at case changes, the
 * weights of quoted and compound identifiers, the cap on task words, and the ASCII fast path
 * against the general rules on random lines. The rankFile tests cover the anchor line, how the
 * window is clipped, and ranking on the path alone. The SuggestContext tests cover the length and
 * content rules for a task, the order of files, and following Go imports. Tests that need git are
 * skipped when it is missing under Wine.
 */
#include <gtest/gtest.h>

#include <random>

#include "internal/project/reading/context_terms.h"
#include "internal/project/reading/suggest.h"
#include "internal/project/testing/test_tree.h"

namespace tavix::project {
namespace {

using testing::Lines;
using testing::TestTree;

// Collects every word forEachCodeWord emits, in order, so a test can compare the whole sequence,
// duplicates and order included.
std::vector<std::string> CodeWords(std::string_view text) {
  std::vector<std::string> out;
  forEachCodeWord(text, [&](std::string_view w) { out.emplace_back(w); });
  return out;
}

TEST(ContextTermsTest, CodeWordsSplitAtCaseChanges) {
  using V = std::vector<std::string>;
  // The whole word comes first, then its parts. A run of capitals ends before the capital that
  // starts the next part, so "JSONValue" gives "json" and "value".
  EXPECT_EQ(CodeWords("parseJSONValue"), (V{"parsejsonvalue", "parse", "json", "value"}));
  EXPECT_EQ(CodeWords("getID"), (V{"getid", "get", "id"}));
  EXPECT_EQ(CodeWords("IOError"), (V{"ioerror", "io", "error"}));
  // "_" ends a word, so each side is a separate word and neither splits further. There is then no
  // joined "snake_case" entry.
  EXPECT_EQ(CodeWords("snake_case"), (V{"snake", "case"}));
  EXPECT_EQ(CodeWords("utf8 Parser"), (V{"utf8", "parser"}));
  // Lower-casing and splitting at case changes also apply to letters outside ASCII written as
  // UTF-8 bytes.
  EXPECT_EQ(CodeWords("\xc3\x84rgerFall"), (V{"\xc3\xa4rgerfall", "\xc3\xa4rger", "fall"}));
  EXPECT_TRUE(outsideIdentifier('-'));
  EXPECT_FALSE(outsideIdentifier('_'));
  EXPECT_FALSE(outsideIdentifier(U'\u00e9'));
}

TEST(ContextTermsTest, ParsesWordsNamesAndPaths) {
  // "in" yields no word, and the file name gives "context" and "search" but not its extension.
  // "context" appears only once although the task holds it twice.
  contextTerms t = parseContextTerms("Fix parseContextTerms in context_search.go");
  EXPECT_EQ(t.words, (std::vector<std::string>{"fix", "parsecontextterms", "parse", "context",
                                                "terms", "search"}));
  EXPECT_EQ(t.names.size(), 2u);
  // Both a camel-case identifier and a snake-case file stem count as compound names of weight 16.
  // The name keeps its "_" even though the words split there.
  EXPECT_EQ(t.names.at("parsecontextterms"), 16);
  EXPECT_EQ(t.names.at("context_search"), 16);
  EXPECT_EQ(t.paths, (NamedPaths{{"context_search.go", "context_search.go"}}));
  // "parse" is the third word, index 2, so its bit is 1 << 2 = 4.
  EXPECT_EQ(t.masks.at("parse"), uint64_t{1} << 2);

  // The quoted name weighs 36, and the backslash path is stored with "/". A bare "README" is not
  // taken as a path.
  contextTerms quoted = parseContextTerms("tune \"retryDelay\" in api\\client.ts and read README");
  EXPECT_EQ(quoted.names.at("retrydelay"), 36);
  EXPECT_EQ(quoted.paths, (NamedPaths{{"api/client.ts", "api/client.ts"}}));
  // One identifier in the line sets the bit of the whole word and the bits of both its parts.
  EXPECT_EQ(quoted.mask("const retryDelay = 5"), quoted.masks.at("retrydelay") |
                                                     quoted.masks.at("retry") |
                                                     quoted.masks.at("delay"));
  // Names are matched regardless of case.
  EXPECT_EQ(quoted.nameScore("let RETRYDELAY = 1"), 36);
  EXPECT_EQ(quoted.nameScore("nothing here"), 0);

  // A task with no code term, file name or feature gives empty terms.
  EXPECT_TRUE(parseContextTerms("please update the code").empty());
  EXPECT_TRUE(parseContextTerms("a b c").empty());

  std::string many;
  // Letters from i % 26 and i / 26 make 60 distinct words such as "wordaa" and "wordba". Only the
  // first 48 are kept, and the terms are marked as limited.
  for (int i = 0; i < 60; ++i) many += "word" + std::string(1, 'a' + i % 26) + std::string(1, 'a' + i / 26) + " ";
  contextTerms limited = parseContextTerms(many);
  EXPECT_EQ(limited.words.size(), 48u);
  EXPECT_TRUE(limited.limited);
}

// The fast path for ASCII lines must find exactly what the general path finds.
TEST(ContextTermsTest, AsciiLinesMatchTheGeneralRules) {
  contextTerms fast = parseContextTerms(
      "fix parseJSONValue, getID and IOError in http_client.go; quote 'retryDelay' and utf8 XMLHttpRequest");
  // The copy with cleared indexes must fall back to the general functions, which are the reference
  // for the fast path.
  contextTerms general = fast;
  general.wordIndex = AsciiWordIndex();
  general.nameIndex = AsciiWordIndex();
  const char* pieces[] = {"parse", "JSON", "Value", "get", "ID", "IO", "Error", "http", "_", "client",
                          "retry", "Delay", "utf8", "XML", "Http", "Request", " ", "(", "9", "x",
                          "A", "b", "\t", ".", "GetIDValue", "HTTPClient"};
  // A fixed seed keeps the 3000 random lines the same on every run. Joining pieces creates new
  // case boundaries, such as "get" + "ID" + "Value".
  std::mt19937 rng(5);
  for (int n = 0; n < 3000; ++n) {
    std::string line;
    int parts = 1 + static_cast<int>(rng() % 12);
    for (int k = 0; k < parts; ++k) line += pieces[rng() % std::size(pieces)];
    EXPECT_EQ(fast.mask(line), general.mask(line)) << line;
    EXPECT_EQ(fast.nameScore(line), general.nameScore(line)) << line;
  }
}

TEST(ContextTermsTest, RankFileScoresTheBestWindow) {
  contextTerms t = parseContextTerms("fix \"retryDelay\" in fetchOrders");
  Context ctx = Context::Background();
  // A quoted name on a comment line counts half, yet still beats lines without names.
  std::string text = Lines(1, 20, "filler ") + "  // retryDelay tuned\n" + Lines(22, 40, "filler ") +
                     "fetchOrders fetchOrders fix\n" + Lines(42, 60, "filler ");
  rankedContext r = t.rankFile(ctx, "api/client.ts", text);
  EXPECT_EQ(r.match.line, 21);
  EXPECT_EQ(r.nameScore, 18);
  EXPECT_EQ(r.match.startLine, 15);
  EXPECT_EQ(r.match.endLine, 27);
  EXPECT_EQ(r.match.snippet, "// retryDelay tuned");
  EXPECT_EQ(r.match.terms, (std::vector<std::string>{"retrydelay", "retry", "delay"}));
  EXPECT_GT(r.score, 0);

  // Equal scores: the earlier line anchors. The window is clipped to the file.
  rankedContext small = t.rankFile(ctx, "x.txt", "a\nb\nfix here\nc\nfix here\n");
  EXPECT_EQ(small.match.line, 3);
  EXPECT_EQ(small.match.startLine, 1);
  EXPECT_EQ(small.match.endLine, 5);

  // No term in the text, but in the path: the first non-blank line anchors.
  rankedContext by_path = t.rankFile(ctx, "fetch/orders.go", "\n\n  package orders\nvar x = 1\n");
  EXPECT_EQ(by_path.match.line, 3);
  EXPECT_GT(by_path.score, 0);
  EXPECT_EQ(by_path.match.terms, (std::vector<std::string>{"fetch", "orders"}));
  EXPECT_EQ(t.rankFile(ctx, "other.go", "nothing\n").score, 0);

  // A window over 12,288 bytes shrinks to the line itself.
  std::string wide = std::string(7000, 'x') + "\nfix\n" + std::string(7000, 'y') + "\n";
  rankedContext narrow = t.rankFile(ctx, "w.txt", wide);
  EXPECT_EQ(narrow.match.line, 2);
  EXPECT_EQ(narrow.match.startLine, 2);
  EXPECT_EQ(narrow.match.endLine, 2);
}

Result<ContextResult> Suggest(const platform::Root& root, std::string_view task) {
  return SuggestContext(Context::Background(), root, task);
}

TEST(SuggestContextTest, TaskRules) {
  TestTree tree;
  tree.Write("a.go", "package a\n");
  auto root = tree.OpenRoot();
  auto empty = Suggest(*root, "please update the code");
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().Message(), "include a code term, filename, or feature in the task");
  // 801 bytes is refused and 800 is accepted, so the bound is inclusive. A task of only spaces
  // gets the length message, not the content one.
  auto too_long = Suggest(*root, std::string(801, 'x'));
  ASSERT_FALSE(too_long.ok());
  EXPECT_EQ(too_long.error().Message(), "enter a task up to 800 bytes");
  EXPECT_EQ(Suggest(*root, "   ").error().Message(), "enter a task up to 800 bytes");
  EXPECT_TRUE(Suggest(*root, std::string(800, 'x')).ok());
}

TEST(SuggestContextTest, NamedFilesFirstThenScoreThenPath) {
  if (testing::GitMissingUnderWine()) GTEST_SKIP() << testing::kGitMissingUnderWine;
  TestTree tree;
  tree.GitInit();
  tree.Write("api/client.ts", "export const base = 1;\n\nfunction other() {}\n");
  tree.Write("b/retry.ts", "// retry delay and retry delay\nconst retryDelay = 10;\n");
  tree.Write("a/retry.ts", "// retry delay and retry delay\nconst retryDelay = 10;\n");
  tree.Write("c/unrelated.md", "nothing to see\n");
  auto root = tree.OpenRoot();
  // The named file comes first with no term in its text, anchored at its first line. The two retry
  // files score alike and are ordered by path, and the unrelated file is left out.
  auto r = Suggest(*root, "fix the retry delay in api/client.ts");
  ASSERT_TRUE(r.ok()) << r.error().Message();
  std::vector<std::string> paths;
  for (const auto& m : r->matches) paths.push_back(m.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"api/client.ts", "a/retry.ts", "b/retry.ts"}));
  EXPECT_EQ(r->matches[0].line, 1);
  EXPECT_FALSE(r->limited);
  EXPECT_TRUE(r->queries.empty());
}

// Import following: a Go call into another package of the module.
TEST(SuggestContextTest, FollowsGoImportsToDeclarations) {
  if (testing::GitMissingUnderWine()) GTEST_SKIP() << testing::kGitMissingUnderWine;
  TestTree tree;
  tree.GitInit();
  tree.Write("go.mod", "module shop\n\ngo 1.21\n");
  tree.Write("cmd/server/main.go",
             "package main\n\nimport (\n\t\"fmt\"\n\t\"shop/internal/store\"\n)\n\n"
             "func handleOrder(id string) {\n\torder := store.Load(id)\n\tfmt.Println(order)\n}\n");
  tree.Write("internal/store/a_methods.go",
             "package store\n\ntype Cache struct{}\n\nfunc (c *Cache) Load(id string) string { return id }\n");
  tree.Write("internal/store/store.go",
             "package store\n\n// Load reads one record.\nfunc Load(id string) string {\n\treturn id\n}\n");
  tree.Write("internal/store/store_test.go", "package store\n\nfunc Load(x int) {}\n");
  auto root = tree.OpenRoot();
  // main.go calls store.Load. The followed declaration is the package-level Load in store.go, not
  // the method on Cache and not the one in the test file.
  auto r = Suggest(*root, "fix handleOrder");
  ASSERT_TRUE(r.ok()) << r.error().Message();
  ASSERT_GE(r->matches.size(), 2u);
  EXPECT_EQ(r->matches[0].path, "cmd/server/main.go");
  const ContextMatch& decl = r->matches[1];
  EXPECT_EQ(decl.path, "internal/store/store.go");
  EXPECT_EQ(decl.line, 4);
  EXPECT_EQ(decl.symbol, "Load");
  EXPECT_EQ(decl.importedBy, "cmd/server/main.go");
  EXPECT_EQ(decl.snippet, "func Load(id string) string {");
  // The window here covers the whole six-line file. terms stays empty because the match came
  // through the import and not from task words.
  EXPECT_EQ(decl.startLine, 1);
  EXPECT_EQ(decl.endLine, 6);
  EXPECT_TRUE(decl.terms.empty());
  EXPECT_EQ(EncodeJson(ToJson(decl), {.escape_html = false}),
            R"({"path":"internal/store/store.go","line":4,"snippet":"func Load(id string) string {",)"
            R"("selectable":true,"startLine":1,"endLine":6,"terms":[],"importedBy":"cmd/server/main.go",)"
            R"("symbol":"Load"})");

  // Without go.mod nothing is followed.
  tree.Remove("go.mod");
  auto bare = Suggest(*root, "fix handleOrder");
  ASSERT_TRUE(bare.ok());
  for (const auto& m : bare->matches) EXPECT_TRUE(m.symbol.empty()) << m.path;
}

}  // namespace
}  // namespace tavix::project
