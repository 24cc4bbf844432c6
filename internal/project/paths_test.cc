/*
 * Pins the path and text rules with tables of inputs: which relative paths ApprovedPath refuses or
 * approves, which texts validContent accepts when a character is placed at every offset, how the
 * path helpers rewrite spellings, and which folder names are skipped in any case. Each loop
 * streams the failing input into the message, so a failure names its case.
 */
#include "internal/project/paths.h"

#include <gtest/gtest.h>

namespace tavix::project {
namespace {

TEST(ApprovedPathTest, RefusesEscapesSecretsAndReservedNames) {
  // Refused groups: spellings that are not clean relative slash paths, separators and control
  // bytes, protected elements matched without case at any depth such as "sub/.GIT", names ending
  // in "~", "." or a space, secret-looking names and key extensions, and reserved device names
  // with or without an extension.
  const char* refused[] = {
      "", ".", "/a", "a/", "a//b", "a/../b", "../a", "a/./b", "..", "a\\b", "c:x", "a:b",
      "tab\there", "a\x7f", "a\xc2\x85z", "bad\xff",
      ".git", ".git/config", "sub/.GIT", ".Git/HEAD", ".env", ".env.local", ".Env",
      "src/.envrc", ".tavix-stage-1-0", "dir/.TAVIX-STAGE-x",
      "notes~", "dir./a", "name ", "trailing.",
      ".npmrc", ".netrc", ".ssh/config", ".aws/credentials", ".kube", "Credentials", "terminal.json",
      "server.pem", "server.KEY", "a.pfx", "b.p12", "id_rsa", "ID_ED25519",
      "nul.txt", "Aux", "con", "prn.md", "com1", "com1.txt", "lpt9", "comb.go", "coma", "LPTX.c",
  };
  for (const char* path : refused) EXPECT_FALSE(ApprovedPath(path)) << path;
  // A NUL would end the literals above; test it on its own.
  EXPECT_FALSE(ApprovedPath(std::string_view("a\0b", 3)));
  // Near misses that must stay approved: names that only begin like a protected one (".github",
  // ".gitignore", "environment.txt"), "id_rsa.pub", "com10.txt" beside the refused "com1", and
  // dots inside an element such as "a..b".
  const char* approved[] = {
      "a", "src/app.go", ".github/ci.yml", ".gitignore", ".gitattributes", "environment.txt",
      "com.go", "console.log", "id_rsa.pub", "com10.txt", "company", "a/b/c.d.e",
      "caf\xc3\xa9.txt", "keys/public.keys", "a..b", "...x",
  };
  for (const char* path : approved) EXPECT_TRUE(ApprovedPath(path)) << path;
}

TEST(ValidContentTest, PlainTextOnly) {
  EXPECT_TRUE(validContent(""));
  EXPECT_TRUE(validContent("tab\tcr\r\nlf\n"));
  EXPECT_TRUE(validContent("caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 and a long ascii run here"));
  struct Case {
    std::string text;
    const char* why;
  } refused[] = {
      {std::string("0123456789\0abcdef", 17), "NUL inside a fast-path word"},
      {"form\ffeed", "form feed"},
      {"del\x7f", "DEL"},
      {"abcdefgh\x1b[0m", "escape"},
      {"c1 \xc2\x9b control", "C1 control"},
      {"rtl \xe2\x80\xae override", "U+202E"},
      {"\xd8\x9c", "U+061C"},
      {"\xe2\x81\xa6 isolate", "U+2066"},
      {"bad \xff utf8", "invalid byte"},
      {"\xed\xa0\x80", "surrogate"},
      {"cut \xe2\x82", "truncated"},
  };
  for (const Case& c : refused) EXPECT_FALSE(validContent(c.text)) << c.why;

  // One character at every offset of a text scanned 16 bytes at a time, in lines with tabs and
  // carriage returns that the fast scan lets through.
  struct Placed {
    std::string character;
    bool valid;
  } placed[] = {
      {"\xc3\xa9", true},  {"\xe2\x82\xac", true}, {std::string(1, '\0'), false},
      {"\x7f", false},      {"\x1b", false},          {"\xff", false},
      {"\xe2\x80\xae", false}, {"\xc3", false},
  };
  const std::string lines = "\tline one\r\nline two\n\tand a third line of text\r\n";
  for (const Placed& p : placed) {
    // at runs to lines.size() inclusive, so the character is also appended after the final line
    // break; across the 47-byte text each insert meets every position of its 16-byte block.
    for (size_t at = 0; at <= lines.size(); ++at) {
      std::string text = lines;
      text.insert(at, p.character);
      EXPECT_EQ(validContent(text), p.valid) << at << " " << p.character.size();
    }
  }
}

TEST(PathHelpersTest, CleanJoinAndNames) {
  EXPECT_EQ(CleanPath(""), ".");
  EXPECT_EQ(CleanPath("./src"), "src");
  EXPECT_EQ(CleanPath("a//b/./c/.."), "a/b");
  EXPECT_EQ(CleanPath("a/../.."), "..");
  // Leading ".." stay: "../x/.." cleans to "..", the next ".." adds a second one, and "y" follows.
  EXPECT_EQ(CleanPath("../x/../../y"), "../../y");
  EXPECT_EQ(JoinPath(".", "README.md"), "README.md");
  EXPECT_EQ(JoinPath("web/src", "../api"), "web/api");
  EXPECT_EQ(DirName("a/b/c.go"), "a/b");
  EXPECT_EQ(DirName("c.go"), ".");
  EXPECT_EQ(BaseName("a/b/c.go"), "c.go");
  EXPECT_EQ(NormalizeSlashPath(".\\docs\\new.md"), "docs/new.md");
  // Only one leading "./" goes, so "././x" keeps its second one.
  EXPECT_EQ(NormalizeSlashPath("././x"), "./x");
  EXPECT_TRUE(SamePath("Docs/New.md", "docs/new.md"));
  EXPECT_FALSE(SamePath("docs/new.md", "docs/new.mdx"));
}

TEST(SkippedFolderTest, NamesWithoutCase) {
  for (const char* name : {"dist", ".venv", ".cache", "target", "vendor", "__pycache__",
                           "node_modules", "Node_Modules", "DIST"}) {
    EXPECT_TRUE(IsSkippedFolderName(name)) << name;
  }
  for (const char* name : {"src", "distro", "vendors", ".venv2", ""}) {
    EXPECT_FALSE(IsSkippedFolderName(name)) << name;
  }
}

}  // namespace
}  // namespace tavix::project
