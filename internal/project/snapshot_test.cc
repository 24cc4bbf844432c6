#include "internal/project/snapshot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "internal/project/new_paths.h"
#include "internal/project/retained.h"
#include "internal/project/testing/test_tree.h"

namespace tavix::project {
namespace {

using testing::Lines;
using testing::TestTree;

class SnapshotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tree_.Write("src/app.go", Lines(1, 4));
    tree_.Write("a.go", Lines(1, 12));
    root_ = tree_.OpenRoot();
    ASSERT_TRUE(root_);
  }
  std::string ErrorOf(const Result<Snapshot>& r) { return r.ok() ? "ok" : r.error().Message(); }

  TestTree tree_;
  std::unique_ptr<platform::Root> root_;
};

TEST_F(SnapshotTest, SelectionSyntax) {
  auto parsed = parseSelection("./src\\app.go:3-3");
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed->path, "src/app.go");
  EXPECT_EQ(parsed->start, 3);
  EXPECT_EQ(parsed->end, 3);
  parsed = parseSelection("docs/readme.md");
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed->start, 0);
  EXPECT_TRUE(parseSelection("app.go:1-160").ok());
  for (const char* bad : {"app.go:3", "app.go:0-4", "app.go:1-161", "app.go:5-4", "app.go:a-b",
                          "app.go:-3", "app.go:3-", "app.go:1-2-3", "app.go:99999999999-1"}) {
    auto r = parseSelection(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().Message(), "use path:START-END to select up to 160 inclusive lines");
  }
  EXPECT_EQ(SelectionPath(".\\a\\b.go:1-x"), "a/b.go");
  EXPECT_EQ(SelectionPath("plain"), "plain");
}

TEST_F(SnapshotTest, LineCount) {
  EXPECT_EQ(lineCount(""), 0);
  EXPECT_EQ(lineCount("one"), 1);
  EXPECT_EQ(lineCount("one\n"), 1);
  EXPECT_EQ(lineCount("one\ntwo"), 2);
  EXPECT_EQ(lineCount("\n\n"), 2);
}

TEST_F(SnapshotTest, ReadsWholeFilesAndRanges) {
  auto whole = ReadSelection(*root_, "src/app.go");
  ASSERT_TRUE(whole.ok()) << ErrorOf(whole);
  EXPECT_EQ(whole->content, Lines(1, 4));
  EXPECT_FALSE(whole->HasRange());
  EXPECT_TRUE(whole->whole.empty());

  auto range = ReadSelection(*root_, "./src\\app.go:3-3");
  ASSERT_TRUE(range.ok()) << ErrorOf(range);
  EXPECT_EQ(range->path, "src/app.go");
  EXPECT_EQ(range->content, "line 3\n");
  EXPECT_EQ(range->startLine, 3);
  EXPECT_EQ(range->endLine, 3);
  EXPECT_EQ(range->whole.substr(range->start, range->end - range->start), range->content);

  EXPECT_EQ(ErrorOf(ReadSelection(*root_, "src/app.go:3-5")),
            "\"src/app.go\" does not contain lines 3\u20135");
}

TEST_F(SnapshotTest, LastLineWithoutLineFeed) {
  tree_.Write("tail.txt", "one\ntwo\nthree");
  auto r = ReadSelection(*root_, "tail.txt:3-3");
  ASSERT_TRUE(r.ok()) << ErrorOf(r);
  EXPECT_EQ(r->content, "three");
  EXPECT_EQ(lineCount(r->content), 1);
  r = ReadSelection(*root_, "tail.txt:2-3");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->content, "two\nthree");
}

TEST_F(SnapshotTest, SizeLimits) {
  tree_.Write("exact.txt", std::string(24575, 'a') + "\n");
  tree_.Write("over.txt", std::string(24576, 'a') + "\n");
  std::string big;
  while (big.size() < 100 * 1024) big += "some text on a line\n";
  tree_.Write("big.txt", big);
  EXPECT_TRUE(ReadSelection(*root_, "exact.txt").ok());
  EXPECT_EQ(ErrorOf(ReadSelection(*root_, "over.txt")),
            "\"over.txt\" must contain UTF-8 text and be at most 24576 bytes");
  EXPECT_EQ(ErrorOf(ReadSelection(*root_, "big.txt")),
            "\"big.txt\" must contain UTF-8 text and be at most 24576 bytes");
  auto range = ReadSelection(*root_, "big.txt:100-259");
  ASSERT_TRUE(range.ok()) << ErrorOf(range);
  EXPECT_EQ(range->endLine - range->startLine + 1, 160);
  tree_.Write("wide.txt", std::string(13000, 'w') + "\nx\n");
  EXPECT_EQ(ErrorOf(ReadSelection(*root_, "wide.txt:1-2")),
            "\"wide.txt\" has invalid source line coordinates");
}

TEST_F(SnapshotTest, RefusesTextThatIsNotPlain) {
  struct Case {
    std::string name, data;
    bool ok;
  } cases[] = {
      {"nul.txt", std::string("a\0b", 3), false},
      {"ff.txt", "a\fb", false},
      {"bidi.txt", "a\xe2\x80\xae" "b", false},
      {"ok.txt", "tab\there\r\nend\n", true},
  };
  for (const Case& c : cases) {
    tree_.Write(c.name, c.data);
    auto r = ReadSelection(*root_, c.name);
    EXPECT_EQ(r.ok(), c.ok) << c.name << ": " << ErrorOf(r);
  }
}

TEST_F(SnapshotTest, RefusesProtectedPathsLinksAndSpecialFiles) {
  tree_.Write(".env", "SECRET=1\n");
  tree_.Write("outside/secret.txt", "x\n");
  tree_.Symlink("src/app.go", "inside-link.go");
  tree_.Symlink("src", "linked-dir");
  tree_.Symlink("/etc/passwd", "passwd");
  tree_.Fifo("pipe");
  tree_.Mkdir("folder");
  struct Case {
    const char* selection;
    const char* error;
  } cases[] = {
      {".env", "cannot share path \".env\""},
      {".ENV", "cannot share path \".ENV\""},
      {"../x", "cannot share path \"../x\""},
      {"/etc/passwd", "cannot share path \"/etc/passwd\""},
      {"inside-link.go", "path must be a regular file under the working directory: \"inside-link.go\""},
      {"linked-dir/app.go", "path must be a regular file under the working directory: \"linked-dir/app.go\""},
      {"passwd", "path must be a regular file under the working directory: \"passwd\""},
      {"pipe", "path must be a regular file under the working directory: \"pipe\""},
      {"folder", "path must be a regular file under the working directory: \"folder\""},
      {"src/app.go/x", "lstat src/app.go/x: not a directory"},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorOf(ReadSelection(*root_, c.selection)), c.error);
  auto missing = ReadSelection(*root_, "missing.go");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(platform::IsNotExist(missing.error())) << missing.error().Message();
}

// Another process keeps swapping a name between a real entry and a link to a protected one
// while reads run: whatever the timing, the protected text never comes back.
TEST_F(SnapshotTest, LinkSwappedInAfterTheCheckIsNeverFollowed) {
  namespace fs = std::filesystem;
  const std::string secret = "SECRET=1\n";
  tree_.Write(".env", secret);
  tree_.Write(".ssh/a.txt", secret);
  tree_.Write("a.txt", "public\n");
  tree_.Write("sub/a.txt", "public\n");
  const fs::path dir = tree_.path();
  std::error_code ec;
  // Each swap puts the link in place and then the real entry back.
  const std::function<void()> swap_file = [&] {
    fs::create_symlink(".env", dir / "a.link", ec);
    fs::rename(dir / "a.link", dir / "a.txt", ec);
    std::ofstream(dir / "a.new") << "public\n";
    fs::rename(dir / "a.new", dir / "a.txt", ec);
  };
  const std::function<void()> swap_folder = [&] {
    fs::rename(dir / "sub", dir / "sub.real", ec);
    fs::create_symlink(".ssh", dir / "sub", ec);
    fs::remove(dir / "sub", ec);
    fs::rename(dir / "sub.real", dir / "sub", ec);
  };
  struct Case {
    const char* path;
    const std::function<void()>* swap;
  } cases[] = {{"a.txt", &swap_file}, {"sub/a.txt", &swap_folder}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
      while (!stop.load()) (*c.swap)();
    });
    int leaked = 0;
    for (int i = 0; i < 3000; ++i) {
      auto read = ReadSelection(*root_, c.path);
      if (read.ok() && read->content == secret) ++leaked;
      auto retained = readRetainedFile(*root_, c.path);
      if (retained.ok() && retained->text == secret) ++leaked;
    }
    stop = true;
    swapper.join();
    EXPECT_EQ(leaked, 0);
    auto settled = ReadSelection(*root_, c.path);
    ASSERT_TRUE(settled.ok()) << ErrorOf(settled);
    EXPECT_EQ(settled->content, "public\n");
  }
}

TEST_F(SnapshotTest, UnreadableFileFails) {
  if (!tree_.PermissionsApply()) GTEST_SKIP() << "permission bits do not apply to this user";
  tree_.Write("locked.txt", "x\n");
  tree_.Chmod("locked.txt", std::filesystem::perms::none);
  EXPECT_FALSE(ReadSelection(*root_, "locked.txt").ok());
}

TEST_F(SnapshotTest, ReadSourceKeepsPermissionBits) {
  tree_.Chmod("a.go", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                          std::filesystem::perms::group_read);
  auto r = readSource(*root_, "a.go", 100);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->mode, 0640u);
  EXPECT_EQ(ErrorOf(readSource(*root_, "a.go", 10)),
            "\"a.go\" must contain UTF-8 text and be at most 10 bytes");
}

TEST_F(SnapshotTest, Gather) {
  for (int i = 1; i <= 9; ++i) tree_.Write("f" + std::to_string(i) + ".txt", "x\n");
  auto one = Gather(*root_, {"a.go", "A.GO"});
  ASSERT_TRUE(one.ok());
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ((*one)[0].path, "a.go");
  auto same_range = Gather(*root_, {"a.go:1-5", "A.go:1-5", "src/app.go"});
  ASSERT_TRUE(same_range.ok());
  EXPECT_EQ(same_range->size(), 2u);
  auto two_ranges = Gather(*root_, {"a.go:1-5", "a.go:1-9"});
  ASSERT_FALSE(two_ranges.ok());
  EXPECT_EQ(two_ranges.error().Message(), "choose one selection for \"a.go\"");
  std::vector<std::string> nine;
  for (int i = 1; i <= 9; ++i) nine.push_back("f" + std::to_string(i) + ".txt");
  auto too_many = Gather(*root_, nine);
  ASSERT_FALSE(too_many.ok());
  EXPECT_EQ(too_many.error().Message(), "select at most eight files");
  nine.pop_back();
  nine.push_back("F1.TXT");
  EXPECT_TRUE(Gather(*root_, nine).ok());
}

TEST_F(SnapshotTest, AroundMatch) {
  tree_.Write("three.txt", Lines(1, 3));
  tree_.Write("hundred.txt", Lines(1, 100));
  auto top = AroundMatch(*root_, "three.txt", 1);
  ASSERT_TRUE(top.ok());
  EXPECT_EQ(top->startLine, 1);
  EXPECT_EQ(top->endLine, 3);
  auto mid = AroundMatch(*root_, "hundred.txt", 20);
  ASSERT_TRUE(mid.ok());
  EXPECT_EQ(mid->startLine, 14);
  EXPECT_EQ(mid->endLine, 26);
  EXPECT_EQ(mid->content, Lines(14, 26));
  for (int line : {0, 4}) {
    auto gone = AroundMatch(*root_, "three.txt", line);
    ASSERT_FALSE(gone.ok());
    EXPECT_EQ(gone.error().Message(), "the matched line is no longer present. Run search again");
  }
  // Thirteen long lines do not fit one excerpt: the hit line alone is taken.
  std::string wide;
  for (int i = 0; i < 20; ++i) wide += std::string(2000, 'a' + i % 26) + "\n";
  tree_.Write("wide.txt", wide);
  auto single = AroundMatch(*root_, "wide.txt", 10);
  ASSERT_TRUE(single.ok());
  EXPECT_EQ(single->startLine, 10);
  EXPECT_EQ(single->endLine, 10);
}

TEST_F(SnapshotTest, ValidateSource) {
  EXPECT_TRUE(ValidateSource({"a.go", "x\ny\n", 3, 4}).ok());
  EXPECT_TRUE(ValidateSource({"a.go", "whole", 0, 0}).ok());
  for (wire::Source bad : std::vector<wire::Source>{{"a.go", "x\n", 0, 1},
                                                    {"a.go", "x\n", 2, 1},
                                                    {"a.go", "x\ny\n", 1, 1},
                                                    {"a.go", "x\n", 1, 161}}) {
    auto s = ValidateSource(bad);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().Message(), "\"a.go\" has invalid source line coordinates");
  }
  EXPECT_EQ(ValidateSource({".git/config", "", 0, 0}).error().Message(),
            "cannot share path \".git/config\"");
}

TEST_F(SnapshotTest, NewTargets) {
  tree_.Mkdir("docs");
  tree_.Symlink("docs", "linkdocs");
  auto ok = NewTargets(*root_, {".\\docs\\new.md", "top.md"});
  ASSERT_TRUE(ok.ok()) << ok.error().Message();
  EXPECT_EQ(*ok, (std::vector<std::string>{"docs/new.md", "top.md"}));
  EXPECT_TRUE(NewTargets(*root_, {}).ok());
  struct Case {
    std::vector<std::string> paths;
    const char* error;
  } cases[] = {
      {{"docs/new.md", "Docs/New.md"}, "new file path listed more than once: \"Docs/New.md\""},
      {{"nowhere/new.md"}, "\"nowhere/new.md\" needs an existing regular parent directory"},
      {{"linkdocs/new.md"}, "\"linkdocs/new.md\" needs an existing regular parent directory"},
      {{"a.go/new.md"}, "\"a.go/new.md\" needs an existing regular parent directory"},
      {{"src/app.go"}, "\"src/app.go\" already exists. Select it as an existing file to edit"},
      {{"inside-pipe?.md"}, "invalid relative path for a new file: \"inside-pipe?.md\""},
      {{".env.new"}, "invalid relative path for a new file: \".env.new\""},
      {{std::string(241, 'n')}, nullptr},
      {{"a", "b", "c", "d", "e"}, "name at most 4 new files"},
  };
  for (const Case& c : cases) {
    auto r = NewTargets(*root_, c.paths);
    ASSERT_FALSE(r.ok()) << c.paths[0];
    if (c.error) {
      EXPECT_EQ(r.error().Message(), c.error);
    }
  }
  EXPECT_TRUE(NewTargets(*root_, {std::string(240, 'n')}).ok());
}

TEST_F(SnapshotTest, CanonicalRootResolvesLinks) {
  tree_.Mkdir("real");
  tree_.Symlink(tree_ / "real", "alias");
  auto root = tree_.OpenRoot("alias");
  ASSERT_TRUE(root);
  auto canonical = CanonicalRoot(*root);
  ASSERT_TRUE(canonical.ok());
  EXPECT_EQ(*canonical, tree_ / "real");
}

}  // namespace
}  // namespace tavix::project
