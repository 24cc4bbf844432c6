/*
 * Checks Search and the scan beneath it against small trees that TestTree writes to disk: refused
 * queries, case-insensitive hits on paths and lines, snippet cutting, the hit and size limits,
 * which entries the scan leaves out and the order it visits files. Hits reduces each match to a
 * path and a line, so whole result lists compare with EXPECT_EQ, while snippet, selectable and
 * limited are checked on their own. Several tests run once in a plain folder and once in a Git
 * working tree. The Git pass is skipped when testing::GitMissingUnderWine holds, and a trailing
 * GTEST_SKIP reports that after the plain pass has run.
 */
#include "internal/project/reading/search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>

#include "internal/base/text.h"

#include "internal/project/reading/scan.h"
#include "internal/project/testing/test_tree.h"

namespace tavix::project {
namespace {

// Whether a folder can hold two names that differ only in case (a Windows folder cannot).
#ifdef _WIN32
constexpr bool kCasePairs = false;
#else
constexpr bool kCasePairs = true;
#endif

using testing::TestTree;

// Only path and line are compared; the defaulted operator== and the operator<< below let EXPECT_EQ
// compare vectors of hits and print them as path:line.
struct Hit {
  std::string path;
  int line;
  bool operator==(const Hit&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Hit& h) { return os << h.path << ":" << h.line; }

std::vector<Hit> Hits(const SearchResult& r) {
  std::vector<Hit> out;
  for (const SearchMatch& m : r.matches) out.push_back({m.path, m.line});
  return out;
}

// Every search here uses Context::Background(), except CallerCancellationIsAnError, which passes
// its own cancelled context.
Result<SearchResult> Find(const platform::Root& root, std::string_view query) {
  return Search(Context::Background(), root, query);
}

TEST(SearchTest, QueryRules) {
  TestTree tree;
  tree.Write("a.txt", "abc\n");
  auto root = tree.OpenRoot();
  // Each of these gets the same message: empty and all-space queries trim to empty, 201 bytes is
  // above kMaxQueryBytes, tab, CR and LF are refused by name, and the last two pass every other
  // check, so only validContent can refuse them.
  for (std::string bad : {std::string(""), std::string("   "), std::string(201, 'q'),
                          std::string("a\tb"), std::string("a\rb"), std::string("a\nb"),
                          std::string("a\xe2\x80\xae" "b"), std::string("a\x01")}) {
    auto r = Find(*root, bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().Message(), "enter a single line of text up to 200 bytes");
  }
  // Exactly 200 bytes passes, because the check refuses only sizes above kMaxQueryBytes.
  EXPECT_TRUE(Find(*root, std::string(200, 'q')).ok());
  auto padded = Find(*root, "  abc  ");
  ASSERT_TRUE(padded.ok());
  EXPECT_EQ(Hits(*padded), (std::vector<Hit>{{"a.txt", 1}}));
}

TEST(SearchTest, PathAndContentHitsIgnoringCase) {
  TestTree tree;
  tree.Write("cmd/app.go", "package main\n\nfunc App() {}\n  // the APP starts here  \n");
  tree.Write("lib/widget.py", "class Widget:\n    WIDGET = 1\n    widget = 2\n");
  tree.Write("unicode.txt", "\xc3\x84pfel und Birnen\nnichts\n\xc3\xa4PFEL\n");
  auto root = tree.OpenRoot();
  auto app = Find(*root, "app");
  ASSERT_TRUE(app.ok());
  EXPECT_EQ(Hits(*app), (std::vector<Hit>{{"cmd/app.go", 0}, {"cmd/app.go", 3}, {"cmd/app.go", 4}}));
  EXPECT_EQ(app->matches[0].snippet, "");
  // The snippet is the hit line with surrounding spaces trimmed and its own case kept, not the
  // lower-cased form the match was found in.
  EXPECT_EQ(app->matches[2].snippet, "// the APP starts here");
  EXPECT_TRUE(app->matches[1].selectable);
  EXPECT_FALSE(app->limited);

  // The query is lower-cased to "widget", so the path and all three lines hit, although each
  // spells it in a different case.
  auto widget = Find(*root, "Widget");
  ASSERT_TRUE(widget.ok());
  EXPECT_EQ(Hits(*widget), (std::vector<Hit>{{"lib/widget.py", 0}, {"lib/widget.py", 1},
                                             {"lib/widget.py", 2}, {"lib/widget.py", 3}}));
  auto apfel = Find(*root, "\xc3\x84PFEL");
  ASSERT_TRUE(apfel.ok());
  EXPECT_EQ(Hits(*apfel), (std::vector<Hit>{{"unicode.txt", 1}, {"unicode.txt", 3}}));

  // Characters beyond ASCII whose lower-case form is ASCII (the Kelvin sign, the dotted capital
  // I) match an ASCII query, in a text that holds the query nowhere in ASCII.
  TestTree signs;
  signs.Write("signs.txt", "\xc3\xa9t\xc3\xa9\n300 \xe2\x84\xaa" "ELVIN\n\xc4\xb0NDEX\n");
  auto signs_root = signs.OpenRoot();
  auto kelvin = Find(*signs_root, "kelvin");
  ASSERT_TRUE(kelvin.ok());
  EXPECT_EQ(Hits(*kelvin), (std::vector<Hit>{{"signs.txt", 2}}));
  auto index = Find(*signs_root, "index");
  ASSERT_TRUE(index.ok());
  EXPECT_EQ(Hits(*index), (std::vector<Hit>{{"signs.txt", 3}}));
  // The sign still makes the text a candidate, but no line's lower-case form holds "kelvins", so
  // the line-by-line pass must report nothing.
  auto none = Find(*signs_root, "kelvins");
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->matches.empty());
}

// The hits of random files against each line's lower-case form searched for the lower-case
// query: lines that end in CR LF or in no line feed at all, letters in either case, characters
// outside ASCII that lower to ASCII letters (in the same file as ASCII hits or not), other
// characters outside ASCII, and hits at every offset of the blocks the search scans.
TEST(SearchTest, ContentHitsAreThoseOfEachLinesLowerCaseForm) {
  // The line feed is listed twice, so it is drawn about twice as often as the other pieces and
  // files get more lines.
  const std::vector<std::string> pieces = {
      "kelvin", "KELVIN", "\xe2\x84\xaa" "elvin", "index", "\xc4\xb0NDEX", "caf\xc3\xa9",
      "CAF\xc3\x89", " ", "  ", "\t", "\r\n", "\n", "\n", "ab", "AB", "x", "\xc2\xa0", "-"};
  // "Index" checks that the query is lower-cased too, while "elvin k" and "x-a" can only hit
  // across pieces joined at random.
  const std::vector<std::string> queries = {"kelvin", "Index", "elvin k", "caf\xc3\xa9",
                                            "ab",     "\xe2\x84\xaa" "ELVIN", "x-a", "n"};
  // A fixed seed builds the same 24 files on every run, so a failure repeats.
  std::mt19937 rng(5);
  for (bool git : {false, true}) {
    if (git && testing::GitMissingUnderWine()) continue;
    TestTree tree;
    if (git) tree.GitInit();
    std::vector<std::pair<std::string, std::string>> files;
    for (int f = 0; f < 24; ++f) {
      std::string text;
      // Up to 39 pieces per file; a count of 0 leaves the file empty.
      const int count = static_cast<int>(rng() % 40);
      for (int i = 0; i < count; ++i) text += pieces[rng() % pieces.size()];
      files.emplace_back("f" + std::to_string(f), text);
      tree.Write(files.back().first, text);
    }
    // The expectation follows the byte order of the names (f0, f1, f10, f11, and so on, then f2),
    // which is the order the scan is expected to visit them in.
    std::sort(files.begin(), files.end());
    auto root = tree.OpenRoot();
    for (const std::string& query : queries) {
      const std::string lower_query = LowerText(query);
      std::vector<Hit> want;
      for (const auto& [path, text] : files) {
        if (LowerText(path).find(lower_query) != std::string::npos) want.push_back({path, 0});
        int number = 0;
        size_t start = 0;
        // Using <= counts the empty line after a final line feed, as LineHits does. An empty file
        // still counts one empty line, which cannot hold a query.
        while (start <= text.size()) {
          // std::min turns the npos of a missing line feed into the text's end.
          size_t end = std::min(text.find('\n', start), text.size());
          ++number;
          if (LowerText(TrimSpace(std::string_view(text).substr(start, end - start))).find(lower_query) !=
              std::string::npos) {
            want.push_back({path, number});
          }
          start = end + 1;
        }
      }
      // The search keeps at most kMaxSearchHits (100) matches in scan order, so the expectation is
      // cut the same way, and limited is expected just when more hits existed.
      const bool over = want.size() > kMaxSearchHits;
      if (over) want.resize(kMaxSearchHits);
      auto r = Find(*root, query);
      ASSERT_TRUE(r.ok()) << query;
      EXPECT_EQ(Hits(*r), want) << query << " git " << git;
      EXPECT_EQ(r->limited, over) << query;
    }
  }
  if (testing::GitMissingUnderWine()) GTEST_SKIP() << "the Git case: " << testing::kGitMissingUnderWine;
}

TEST(SearchTest, Snippets) {
  std::string line;
  for (int i = 0; i < 1000; ++i) line += static_cast<char>('a' + i % 26);
  EXPECT_EQ(Snippet("short line", 3), "short line");
  // At 500 the window starts 35 characters earlier, at 465. That is below the largest start, 1000
  // - 180 = 820, so both ends are cut and marked.
  EXPECT_EQ(Snippet(line, 500), "\u2026" + line.substr(465, 180) + "\u2026");
  std::string three = line.substr(0, 300);
  // At 10 the start would drop below 0 and stays 0, so there is no leading mark; 180 of 300
  // characters leaves a cut at the end.
  EXPECT_EQ(Snippet(three, 10), three.substr(0, 180) + "\u2026");
  // At 290 the start of 255 is clamped to 300 - 180 = 120, so the window reaches the line's end
  // and only the front is marked.
  EXPECT_EQ(Snippet(three, 290), "\u2026" + three.substr(120));
  // Characters, not bytes: a line of 200 two-byte characters.
  std::string wide;
  for (int i = 0; i < 200; ++i) wide += "\xc3\xa9";
  // These 180 characters are 360 bytes; counting bytes instead would cut a character in half.
  EXPECT_EQ(Snippet(wide, 0), wide.substr(0, 360) + "\u2026");

  TestTree tree;
  // The line is 1000 characters with the hit at 500, and the file pads it with spaces that are
  // trimmed before the hit's position is counted. The snippet is therefore the window from 465 to
  // 645, with "Needle" keeping its case.
  std::string marked = std::string(500, 'x') + "Needle" + std::string(494, 'y');
  tree.Write("long.txt", "   " + marked + "  \n");
  auto root = tree.OpenRoot();
  auto hit = Find(*root, "needle");
  ASSERT_TRUE(hit.ok());
  ASSERT_EQ(hit->matches.size(), 1u);
  EXPECT_EQ(hit->matches[0].snippet, "\u2026" + marked.substr(465, 180) + "\u2026");
}

TEST(SearchTest, HitLimit) {
  // With 150 hit lines, a.txt alone passes the limit. With 100, a.txt reaches it exactly while
  // b.txt and the 200 files under more/ are still to come. Both cases must stop at 100 and report
  // limited.
  for (int lines : {150, 100, -150}) {
    // A negative count: the same in a Git working tree, where files are read ahead.
    const bool git = lines < 0;
    lines = std::abs(lines);
    if (git && testing::GitMissingUnderWine()) continue;
    TestTree tree;
    if (git) tree.GitInit();
    for (int i = 0; i < 200; ++i) tree.Write("more/m" + std::to_string(i) + ".txt", "needle\n");
    std::string text;
    for (int i = 0; i < lines; ++i) text += "needle\n";
    tree.Write("a.txt", text);
    tree.Write("b.txt", "needle\n");
    auto root = tree.OpenRoot();
    auto r = Find(*root, "needle");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->matches.size(), 100u) << lines;
    EXPECT_TRUE(r->limited) << lines;
  }
  if (testing::GitMissingUnderWine()) GTEST_SKIP() << "the Git case: " << testing::kGitMissingUnderWine;
}

TEST(SearchTest, LargeFilesAndSelectability) {
  TestTree tree;
  std::string thirty;
  while (thirty.size() < 30 * 1024) thirty += "filler text\n";
  tree.Write("thirty.txt", thirty + "needle\n");
  std::string six_hundred;
  while (six_hundred.size() < 600 * 1024) six_hundred += "filler text\n";
  // This is 51,200 lines of filler; the test expects only the path hit from this file, never its
  // needle line.
  tree.Write("needle-big.txt", six_hundred + "needle\n");
  // The NUL byte leaves this file with no content hit, and its name does not hold the query.
  tree.Write("binary.dat", std::string("needle\0", 7));
  auto root = tree.OpenRoot();
  auto r = Find(*root, "needle");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(Hits(*r), (std::vector<Hit>{{"needle-big.txt", 0}, {"thirty.txt", 2561}}));
  EXPECT_FALSE(r->matches[0].selectable);
  EXPECT_FALSE(r->matches[1].selectable);
}

// Only src/a.txt is expected in both passes. Generated folders, the file named target, .env, both
// symbolic links and the FIFO are left out, and the link to src does not repeat its file.
TEST(SearchTest, SkipsGeneratedFoldersLinksAndSpecialFiles) {
  for (bool git : {false, true}) {
    if (git && testing::GitMissingUnderWine()) continue;
    TestTree tree;
    if (git) tree.GitInit();
    tree.Write("src/a.txt", "needle\n");
    tree.Write("node_modules/x.js", "needle\n");
    tree.Write("web/dist/app.js", "needle\n");
    tree.Write(".venv/lib.py", "needle\n");
    tree.Write("target", "needle\n");
    tree.Write(".env", "needle\n");
    tree.Symlink("src/a.txt", "link.txt");
    tree.Symlink("src", "linkdir");
#ifndef _WIN32
    // Named pipes are made only outside Windows, so only there does the scan meet one.
    tree.Fifo("pipe");
#endif
    auto root = tree.OpenRoot();
    auto r = Find(*root, "needle");
    ASSERT_TRUE(r.ok()) << git;
    EXPECT_EQ(Hits(*r), (std::vector<Hit>{{"src/a.txt", 1}})) << git;
  }
  if (testing::GitMissingUnderWine()) GTEST_SKIP() << "the Git case: " << testing::kGitMissingUnderWine;
}

TEST(SearchTest, GitScanHonoursIgnoreAndSubfolders) {
  if (testing::GitMissingUnderWine()) GTEST_SKIP() << testing::kGitMissingUnderWine;
  TestTree tree;
  tree.GitInit();
  // ignored.txt is ignored and left out, while untracked.txt, written after the commit, is still
  // searched. A root opened at sub reports paths relative to sub.
  tree.Write(".gitignore", "ignored.txt\n");
  tree.Write("ignored.txt", "needle\n");
  tree.Write("tracked.txt", "needle\n");
  tree.Write("sub/inner.txt", "needle\n");
  tree.Commit();
  tree.Write("untracked.txt", "needle\n");
  auto root = tree.OpenRoot();
  auto r = Find(*root, "needle");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(Hits(*r), (std::vector<Hit>{{"sub/inner.txt", 1}, {"tracked.txt", 1}, {"untracked.txt", 1}}));
  auto sub_root = tree.OpenRoot("sub");
  auto sub = Find(*sub_root, "needle");
  ASSERT_TRUE(sub.ok());
  EXPECT_EQ(Hits(*sub), (std::vector<Hit>{{"inner.txt", 1}}));
}

// Tracked and untracked files are visited in one byte order, a path is read once whichever list
// names it first, and named paths still come first.
TEST(SearchTest, TrackedAndUntrackedFilesAreReadInOneOrder) {
  if (testing::GitMissingUnderWine()) GTEST_SKIP() << testing::kGitMissingUnderWine;
  TestTree tree;
  tree.GitInit();
  tree.Write("a.txt", "x\n");
  tree.Write("c.txt", "x\n");
  tree.Write("d/x.txt", "x\n");
  tree.Commit();
  if (kCasePairs) tree.Write("A.txt", "x\n");  // untracked; sorts first and hides the tracked a.txt
  const std::string first = kCasePairs ? "A.txt" : "a.txt";
  tree.Write("b.txt", "x\n");
  tree.Write("d/w.txt", "x\n");
  auto root = tree.OpenRoot();
  // Calls scanSources directly to record the visit order; every file must be read.
  auto order_with = [&](const NamedPaths& named) {
    std::vector<std::string> order;
    auto limited = scanSources(Context::Background(), *root, named,
                               [&](const Context&, const std::string& path, std::string_view, bool read) {
                                 EXPECT_TRUE(read) << path;
                                 order.push_back(path);
                                 return true;
                               });
    EXPECT_TRUE(limited.ok() && !*limited);
    return order;
  };
  EXPECT_EQ(order_with({}), (std::vector<std::string>{first, "b.txt", "c.txt", "d/w.txt", "d/x.txt"}));
  // Named paths come first and in byte order (b.txt before d/x.txt, although it is listed after
  // it), and they are not visited again later.
  EXPECT_EQ(order_with({{"d/x.txt", "d/x.txt"}, {"b.txt", "b.txt"}}),
            (std::vector<std::string>{"b.txt", "d/x.txt", first, "c.txt", "d/w.txt"}));
}

TEST(SearchTest, FolderWalkStopsAtTheNameLimit) {
  TestTree tree;
  // 12,100 empty files in d come before z-last.txt in byte order. The walk stops at its name limit
  // before reaching it, so nothing is found and the result is limited. Numbering from 100000 gives
  // every name the same width.
  for (int i = 0; i < 12100; ++i) tree.Write("d/f" + std::to_string(100000 + i) + ".txt", "");
  tree.Write("z-last.txt", "needle\n");
  auto root = tree.OpenRoot();
  auto r = Find(*root, "needle");
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->matches.empty());
  EXPECT_TRUE(r->limited);
}

// Git's file list is capped like every Git output: a larger listing fails the search (the Git
// changes test checks the changed-files listing against the same cap). The cap holds for tracked
// and untracked files together.
TEST(SearchTest, GitListingOverTheCap) {
  if (testing::GitMissingUnderWine()) GTEST_SKIP() << testing::kGitMissingUnderWine;
  // 3000 names of about 186 bytes each make a listing of over half a megabyte. The search is
  // expected to fail whether all the files are untracked or half of them are committed.
  const std::string long_name(180, 'n');
  for (bool half_tracked : {false, true}) {
    TestTree tree;
    tree.GitInit();
    for (int i = 0; i < 1500; ++i) tree.Write("d/" + long_name + std::to_string(i), "");
    if (half_tracked) tree.Commit();
    for (int i = 1500; i < 3000; ++i) tree.Write("d/" + long_name + std::to_string(i), "");
    auto root = tree.OpenRoot();
    auto r = Find(*root, "needle");
    ASSERT_FALSE(r.ok()) << half_tracked;
    EXPECT_EQ(r.error().Message(), "could not list files for this Git project. Try opening a smaller folder");
  }
}

// Cancelling before the search makes it fail with the context's error, not return a limited
// result.
TEST(SearchTest, CallerCancellationIsAnError) {
  TestTree tree;
  tree.Write("a.txt", "needle\n");
  auto root = tree.OpenRoot();
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  auto r = Search(ctx, *root, "needle");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "context canceled");
}

TEST(SearchTest, ScanReadsNamedPathsFirstAndEachFileOnce) {
  if (testing::GitMissingUnderWine()) GTEST_SKIP() << testing::kGitMissingUnderWine;
  TestTree tree;
  tree.GitInit();
  tree.Write("b.txt", "b\n");
  tree.Write("a.txt", "a\n");
  tree.Write("Z.txt", "z\n");
  auto root = tree.OpenRoot();
  std::vector<std::string> order;
  // The named Z.txt is visited once and first, and not again when the listing reaches it.
  auto limited = scanSources(Context::Background(), *root, {{"z.txt", "Z.txt"}},
                             [&](const Context&, const std::string& path, std::string_view text, bool read) {
                               EXPECT_TRUE(read);
                               order.push_back(path);
                               return true;
                             });
  ASSERT_TRUE(limited.ok());
  EXPECT_FALSE(*limited);
  EXPECT_EQ(order, (std::vector<std::string>{"Z.txt", "a.txt", "b.txt"}));
  EXPECT_TRUE(searchPath("src/app.go"));
  // A generated folder is refused whatever the case of its name, and so are the file named target
  // and the name with the bytes below.
  EXPECT_FALSE(searchPath("web/DIST/app.js"));
  EXPECT_FALSE(searchPath("target"));
  EXPECT_FALSE(searchPath("a\xe2\x80\xae.txt"));
}

// A long Git listing has its names checked on several threads: each file is still read once, in
// the listing's order, the first of two names with the same lower-case form winning even when
// the two lie far apart (where a folder can hold both), and skipped folders and refused names are
// still left out.
TEST(SearchTest, LongGitListingReadsEachFileOnceInOrder) {
  if (testing::GitMissingUnderWine()) GTEST_SKIP() << testing::kGitMissingUnderWine;
  if (platform::testing::RunningUnderWine()) {
    GTEST_SKIP() << "under Wine reading 9,000 files outlasts the scan's time limit";
  }
  TestTree tree;
  tree.GitInit();
  std::vector<std::string> want;
  // 9000 names, f/n0000.txt to f/n8999.txt, make a listing long enough to be checked on several
  // threads.
  for (int i = 0; i < 9000; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "f/n%04d.txt", i);
    tree.Write(name, "x\n");
    // Where case pairs exist, f/n7000.txt loses to F/N7000.TXT, written below, and is not
    // expected.
    if (i != 7000 || !kCasePairs) want.push_back(name);
  }
  if (kCasePairs) {
    tree.Write("F/N7000.TXT", "x\n");  // sorts first, and hides f/n7000.txt
    want.insert(want.begin(), "F/N7000.TXT");
  }
  // A file in a skipped folder and a refused name, both of which must stay out of the order.
  tree.Write("f/node_modules/m.txt", "x\n");
  tree.Write("f/zz.pem", "x\n");
  auto root = tree.OpenRoot();
  std::vector<std::string> order;
  auto limited = scanSources(Context::Background(), *root, {},
                             [&](const Context&, const std::string& path, std::string_view, bool read) {
                               EXPECT_TRUE(read) << path;
                               order.push_back(path);
                               return true;
                             });
  ASSERT_TRUE(limited.ok());
  EXPECT_FALSE(*limited);
  EXPECT_EQ(order, want);
}


}  // namespace
}  // namespace tavix::project
