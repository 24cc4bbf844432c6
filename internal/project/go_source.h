// Go source files read with the Go grammar: import declarations and top-level declarations.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tavix::project {

struct GoImportSpec {
  std::string name;  // the explicit local name ("", ".", "_" or an identifier)
  std::string path;  // the unquoted import path
};

struct GoImportDecl {
  size_t start = 0;  // offset of the "import" keyword
  size_t end = 0;    // just after the closing parenthesis, or after the single spec
  std::vector<GoImportSpec> specs;  // only the specs whose path unquotes cleanly
};

// A parsed Go file. The text is viewed, not copied: it must outlive the object.
class GoSource {
 public:
  explicit GoSource(std::string_view text);
  ~GoSource();
  GoSource(const GoSource&) = delete;
  GoSource& operator=(const GoSource&) = delete;

  // The whole file parses without a syntax error.
  bool Valid() const;
  // 1-based line of the first syntax error; 0 when there is none.
  int FirstErrorLine() const;

  // The import declarations; false when the package clause or the imports have a syntax error
  // (errors further down the file do not matter here).
  bool Imports(std::vector<GoImportDecl>& out) const;

  // 1-based line of the top-level function (not method), type, variable or constant named
  // symbol; 0 when there is none or the file does not parse.
  int DeclarationLine(std::string_view symbol) const;

 private:
  struct Tree;
  std::string_view text_;
  std::unique_ptr<Tree> tree_;
};

// Go's rules for a string literal: "interpreted" with escapes, or `raw`. False when it is neither.
bool UnquoteGoString(std::string_view literal, std::string& out);

}  // namespace tavix::project
