// The project-reading methods through the bridge table, on real folders and Git repositories.
#include <gtest/gtest.h>

#include <thread>

#include "cmd/desktop/bridge.h"
#include "cmd/desktop/desktop.h"
#include "cmd/desktop/desktop_test_access.h"
#include "internal/project/testing/test_tree.h"

namespace tavix::desktop {
namespace {

using project::testing::Lines;
using project::testing::TestTree;

// A success becomes "ok", so one string comparison covers both outcomes.
std::string ErrorOf(const Result<Json>& r) { return r.ok() ? "ok" : r.error().Message(); }

class DesktopProjectTest : public ::testing::Test {
 protected:
  // Methods are bound once per test. Each Open replaces the Desktop that the table calls into.
  void SetUp() override { BindMethods(table_); }
  void TearDown() override {
    if (desktop_) desktop_->shutdown();
  }
  void Open(const std::string& folder) {
    desktop_ = std::make_unique<Desktop>(folder);
    // Started with a background context and a callback that ignores its three arguments.
    desktop_->start(Context::Background(), [](auto&, auto&, auto&) {});
    // The state echoes the folder the Desktop was opened with, including the empty one.
    ASSERT_EQ(desktop_->State().folder, folder);
  }
  Result<Json> Call(std::string_view method, Json args = Json::array()) {
    return table_.Call(*desktop_, method, args);
  }

  BridgeTable table_;
  std::unique_ptr<Desktop> desktop_;
};

// The empty folder makes every method refuse. Review and guidance have their own messages; the
// rest share one.
TEST_F(DesktopProjectTest, EveryMethodNeedsAFolder) {
  Open("");
  struct Case {
    const char* method;
    Json args;
    const char* error;
  } cases[] = {
      {"Browse", {"."}, "open a project first"},
      {"ReadFile", {"a.go"}, "open a project first"},
      {"ReadAroundMatch", {"a.go", 1}, "open a project first"},
      {"ChangedFiles", Json::array(), "open a project first"},
      {"SearchProject", {"x"}, "open a project first"},
      {"SuggestContext", {"fix x"}, "open a project first"},
      {"ChangedLines", Json::array(), "open a project first"},
      {"PrepareGitReview", {Json::array()},
       "open a project and finish pending work before reviewing a Git diff"},
      {"PreviewRepositoryGuidance", {Json::array(), Json::array()},
       "open a folder to view its repository instructions"},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorOf(Call(c.method, c.args)), c.error) << c.method;
}

TEST_F(DesktopProjectTest, ReadsBrowsesAndSearchesTheOpenFolder) {
  TestTree tree;
  tree.Write("src/app.go", Lines(1, 30));
  tree.Write("AGENTS.md", "Be brief.\n");
  tree.Write("docs/AGENTS.md", "Docs rules.\n");
  Open(tree.path());

  auto listing = Call("Browse", {"."});
  ASSERT_TRUE(listing.ok()) << ErrorOf(listing);
  // Directories come before files. The size of AGENTS.md is the 10 bytes of "Be brief.\n", and
  // capped is false because the listing is small.
  EXPECT_EQ(EncodeJson(*listing),
            R"({"path":".","entries":[{"name":"docs","path":"docs","dir":true},)"
            R"({"name":"src","path":"src","dir":true},)"
            R"({"name":"AGENTS.md","path":"AGENTS.md","dir":false,"size":10}],"capped":false})");
  // A parent path that leaves the folder is refused.
  EXPECT_EQ(ErrorOf(Call("Browse", {".."})), "directory is outside the project or protected");

  auto range = Call("ReadFile", {"src/app.go:2-3"});
  ASSERT_TRUE(range.ok()) << ErrorOf(range);
  // A range returns only its lines along with startLine and endLine. A whole file, below, carries
  // neither field.
  EXPECT_EQ(EncodeJson(*range),
            R"({"path":"src/app.go","content":"line 2\nline 3\n","startLine":2,"endLine":3})");
  auto whole = Call("ReadFile", {"AGENTS.md"});
  ASSERT_TRUE(whole.ok());
  EXPECT_EQ(EncodeJson(*whole), R"({"path":"AGENTS.md","content":"Be brief.\n"})");
  auto around = Call("ReadAroundMatch", {"src/app.go", 20});
  ASSERT_TRUE(around.ok());
  EXPECT_EQ((*around)["startLine"], 14);
  EXPECT_EQ((*around)["endLine"], 26);

  auto hits = Call("SearchProject", {"line 17"});
  ASSERT_TRUE(hits.ok()) << ErrorOf(hits);
  EXPECT_EQ(EncodeJson(*hits),
            R"({"matches":[{"path":"src/app.go","line":17,"snippet":"line 17","selectable":true}],"limited":false})");
  auto none = Call("SearchProject", {"absent text"});
  ASSERT_TRUE(none.ok());
  // No hits still returns an empty matches array.
  EXPECT_EQ(EncodeJson(*none), R"({"matches":[],"limited":false})");

  auto suggested = Call("SuggestContext", {"look at src/app.go"});
  ASSERT_TRUE(suggested.ok()) << ErrorOf(suggested);
  EXPECT_EQ((*suggested)["matches"][0]["path"], "src/app.go");
  // The result carries no queries member.
  EXPECT_FALSE(suggested->contains("queries"));

  auto guidance = Call("PreviewRepositoryGuidance", {Json::array({"docs/a.md"}), Json::array()});
  ASSERT_TRUE(guidance.ok()) << ErrorOf(guidance);
  // A file in docs/ gets the root instructions first, then those of docs/.
  EXPECT_EQ(EncodeJson(*guidance),
            R"([{"path":"AGENTS.md","content":"Be brief.\n"},{"path":"docs/AGENTS.md","content":"Docs rules.\n"}])");
  // A new path that already exists, or whose parent folder is missing, is refused.
  EXPECT_EQ(ErrorOf(Call("PreviewRepositoryGuidance", {Json::array(), Json::array({"src/app.go"})})),
            "\"src/app.go\" already exists. Select it as an existing file to edit");
  auto none_found = Call("PreviewRepositoryGuidance", {Json::array(), Json::array({"new/x.go"})});
  EXPECT_EQ(ErrorOf(none_found), "\"new/x.go\" needs an existing regular parent directory");
}

TEST_F(DesktopProjectTest, GitViews) {
  TestTree tree;
  tree.GitInit();
  tree.Write("a.txt", Lines(1, 20));
  tree.Commit();
  tree.Write("a.txt", Lines(1, 9) + "ten\n" + Lines(11, 20));
  Open(tree.path());

  auto files = Call("ChangedFiles");
  ASSERT_TRUE(files.ok()) << ErrorOf(files);
  EXPECT_EQ(EncodeJson(*files), R"(["a.txt"])");
  auto lines = Call("ChangedLines");
  ASSERT_TRUE(lines.ok()) << ErrorOf(lines);
  EXPECT_EQ((*lines)["matches"][0]["change"], "Changed lines");
  EXPECT_EQ((*lines)["matches"][0]["startLine"], 7);

  auto review = Call("PrepareGitReview", {Json::array()});
  ASSERT_TRUE(review.ok()) << ErrorOf(review);
  EXPECT_EQ((*review)["files"], Json::array({"a.txt"}));
  // The digest is 64 hex characters.
  EXPECT_EQ((*review)["targets"][0]["sha256"].get<std::string>().size(), 64u);

  // Pending work blocks a review but not reading.
  CancelFunc cancel = DesktopTestAccess::AdmitOperation(*desktop_);
  EXPECT_EQ(ErrorOf(Call("PrepareGitReview", {Json::array()})),
            "open a project and finish pending work before reviewing a Git diff");
  // Reading needs no idle desktop.
  EXPECT_TRUE(Call("ChangedFiles").ok());
  DesktopTestAccess::EndOperation(*desktop_, cancel);

  TestTree plain;
  Open(plain.path());
  // A folder without Git gets its own message.
  EXPECT_EQ(ErrorOf(Call("ChangedFiles")), "Git changes require a local Git working tree and Git on PATH");
}

}  // namespace
}  // namespace tavix::desktop
