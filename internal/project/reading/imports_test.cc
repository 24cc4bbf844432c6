/*
 * Exercises the import readers, namedBindings, declaration lookup and candidate order on literal
 * text. It then runs whole expansions over files written to a TestTree, scanned in full and
 * expanded under a background context. Modules flattens bindings into module|local|symbol strings,
 * and Ranked builds ranked entries that each have a single range.
 */
#include "internal/project/reading/imports.h"

#include <gtest/gtest.h>

#include "internal/project/testing/test_tree.h"

namespace tavix::project {
namespace {

using testing::TestTree;

// Keeps statement and binding order, so the comparisons check order as well as content.
std::vector<std::string> Modules(const std::vector<codeImport>& imports) {
  std::vector<std::string> out;
  for (const auto& imp : imports) {
    for (const auto& b : imp.bindings) out.push_back(b.module + "|" + b.local + "|" + b.symbol);
  }
  return out;
}

// The react import has a non-relative specifier and the stylesheet import has no from, so neither
// is read, which leaves four statements.
TEST(ImportsTest, ScriptImports) {
  std::string text =
      "import { fetchOrders as load, type Order } from './api'\n"
      "import React from 'react'\n"
      "import './styles.css'\n"
      "import * as util from \"../util/index.js\";\n"
      "import Def, { a } from './def'\n"
      "  import type { T } from './types'\n";
  auto imports = readImports(text, ".ts");
  // Braced names come before the default binding of the same statement, and the indented import
  // type line is read too.
  EXPECT_EQ(Modules(imports), (std::vector<std::string>{
                                  "./api|load|fetchOrders", "./api|Order|Order",
                                  "../util/index.js|util|", "./def|a|a", "./def|Def|default",
                                  "./types|T|T"}));
  ASSERT_EQ(imports.size(), 4u);
  // A statement's range ends at its closing quote.
  EXPECT_EQ(text.substr(imports[0].start, imports[0].end - imports[0].start),
            "import { fetchOrders as load, type Order } from './api'");
}

TEST(ImportsTest, PythonAndGoImports) {
  // import os has no from and is skipped; the parenthesized list spans two lines.
  auto py = readImports("from .models import User, Order as O\nimport os\nfrom pkg.sub import (a,\n  b)\n", ".py");
  EXPECT_EQ(Modules(py), (std::vector<std::string>{".models|User|User", ".models|O|Order",
                                                   "pkg.sub|a|a", "pkg.sub|b|b"}));
  // The unbalanced call in main's body does not stop the import section from being read.
  std::string go =
      "package main\n\nimport \"fmt\"\n\nimport (\n\tst \"shop/internal/store\"\n\t_ \"embed\"\n"
      "\t. \"strings\"\n\t\"shop/api\"\n)\n\nfunc main() { broken( }\n";
  auto imports = readGoImports(go);
  // The blank and dot imports bind nothing, and shop/api binds its last element, api.
  EXPECT_EQ(Modules(imports), (std::vector<std::string>{"fmt|fmt|", "shop/internal/store|st|",
                                                        "shop/api|api|"}));
  // The single fmt import and the group are two statements; the group's range runs from import to
  // its closing parenthesis.
  ASSERT_EQ(imports.size(), 2u);
  EXPECT_EQ(go.substr(imports[1].start, 6), "import");
  EXPECT_EQ(go[imports[1].end - 1], ')');
  // An unterminated group and a file without a package clause both give no imports.
  EXPECT_TRUE(readGoImports("package main\nimport (\n\t\"fmt\"\n").empty());
  EXPECT_TRUE(readGoImports("import \"fmt\"\n").empty());
}

TEST(ImportsTest, NamedBindings) {
  // The empty part and x y are dropped, type B loses its prefix, and a lone type is kept as a
  // name.
  auto b = namedBindings("m", " a, type B, c as d, , x y, type");
  EXPECT_EQ(b, (std::vector<importBinding>{{"m", "a", "a"}, {"m", "B", "B"}, {"m", "d", "c"},
                                           {"m", "type", "type"}}));
}

TEST(ImportsTest, DeclarationLines) {
  std::string py = "import os\n\nclass Outer:\n    class User:\n        pass\n\nasync def load():\n    pass\nlimit: int = 3\n";
  // User is declared inside Outer and is indented, so it is not found.
  EXPECT_EQ(declarationLine(py, ".py", "User"), 0);
  EXPECT_EQ(declarationLine(py, ".py", "Outer"), 3);
  EXPECT_EQ(declarationLine(py, ".py", "load"), 7);
  EXPECT_EQ(declarationLine(py, ".py", "limit"), 9);
  std::string ts = "const a = 1\nexport async function fetchOrders() {}\nexport default App\nexport interface X$ {}\n";
  EXPECT_EQ(declarationLine(ts, ".ts", "fetchOrders"), 2);
  // A prefix of a declared name does not match.
  EXPECT_EQ(declarationLine(ts, ".ts", "fetch"), 0);
  EXPECT_EQ(declarationLine(ts, ".ts", "default"), 3);
  // The $ in the name is matched literally and counts as part of the identifier.
  EXPECT_EQ(declarationLine(ts, ".ts", "X$"), 4);
  EXPECT_EQ(declarationLine(ts, ".css", "a"), 0);
  std::string go =
      "package store\n\ntype Cache struct{}\n\nfunc (c *Cache) Load() {}\n\nvar (\n\tx, Limit = 1, 2\n)\n"
      "const Max = 3\n\ntype (\n\tID string\n)\n\nfunc Load() {}\n";
  EXPECT_EQ(goDeclarationLine(go, "Load"), 16);
  // Names inside grouped var and type declarations are found on their own lines.
  EXPECT_EQ(goDeclarationLine(go, "Limit"), 8);
  EXPECT_EQ(goDeclarationLine(go, "Max"), 10);
  EXPECT_EQ(goDeclarationLine(go, "ID"), 13);
  EXPECT_EQ(goDeclarationLine(go, "Cache"), 3);
  // A parse error yields 0.
  EXPECT_EQ(goDeclarationLine("package x\nfunc Load( {}\n", "Load"), 0);
}

TEST(ImportsTest, Candidates) {
  ScannedFiles scanned;
  using V = std::vector<std::string>;
  // An extensionless specifier tries the file and index forms for each extension, in table order.
  EXPECT_EQ(importCandidates("web/src/app.ts", ".ts", "./api", "", scanned),
            (V{"web/src/api", "web/src/api.js", "web/src/api/index.js", "web/src/api.ts",
               "web/src/api/index.ts", "web/src/api.jsx", "web/src/api/index.jsx", "web/src/api.tsx",
               "web/src/api/index.tsx", "web/src/api.mjs", "web/src/api/index.mjs", "web/src/api.mts",
               "web/src/api/index.mts", "web/src/api.cjs", "web/src/api/index.cjs", "web/src/api.cts",
               "web/src/api/index.cts"}));
  // A .js specifier adds the TypeScript stems after the path itself.
  EXPECT_EQ(importCandidates("web/src/app.ts", ".ts", "../lib/util.js", "", scanned),
            (V{"web/lib/util.js", "web/lib/util.ts", "web/lib/util.tsx", "web/lib/util.mts",
               "web/lib/util.cts"}));
  EXPECT_EQ(importCandidates("pkg/views.py", ".py", ".models", "", scanned),
            (V{"pkg/models.py", "pkg/models/__init__.py"}));
  // Two dots climb one directory up from pkg/sub.
  EXPECT_EQ(importCandidates("pkg/sub/views.py", ".py", "..core.db", "", scanned),
            (V{"pkg/core/db.py", "pkg/core/db/__init__.py"}));
  // With no leading dots the module resolves from the root, not from the importer's directory.
  EXPECT_EQ(importCandidates("pkg/views.py", ".py", "shop.models", "", scanned),
            (V{"shop/models.py", "shop/models/__init__.py"}));
  for (const char* p : {"internal/Store/b.go", "internal/store/a.go", "internal/store/a_test.go",
                        "internal/store/sub/c.go", "internal/store/notes.md", "main.go"}) {
    scanned[ToLower(p)] = p;
  }
  // Directories match case-insensitively. The test file, the subdirectory, the note and the root
  // file are left out, and the order is by spelling.
  EXPECT_EQ(importCandidates("main.go", ".go", "shop/internal/store", "shop", scanned),
            (V{"internal/Store/b.go", "internal/store/a.go"}));
  // The module path itself maps to the root directory.
  EXPECT_EQ(importCandidates("x.go", ".go", "shop", "shop", scanned), (V{"main.go"}));
  EXPECT_TRUE(importCandidates("main.go", ".go", "other/store", "shop", scanned).empty());
  // shopping/x shares the prefix shop, but not at a '/', so it is outside the module.
  EXPECT_TRUE(importCandidates("main.go", ".go", "shopping/x", "shop", scanned).empty());
}

// Score 1, and the line is the range's start.
rankedContext Ranked(const std::string& path, int start, int end) {
  rankedContext r;
  r.match.path = path;
  r.match.line = start;
  r.match.startLine = start;
  r.match.endLine = end;
  r.score = 1;
  return r;
}

class ExpansionTest : public ::testing::Test {
 protected:
  // Scans every file in the tree and expands under a background context.
  std::vector<ContextMatch> Expand(const std::vector<rankedContext>& ranked) {
    auto root = tree_.OpenRoot();
    ScannedFiles scanned;
    tree_.Walk([&](const std::string& path) { scanned[ToLower(path)] = path; });
    return expandContextImports(Context::Background(), *root, ranked, scanned);
  }
  TestTree tree_;
};

TEST_F(ExpansionTest, ScriptImportsUsedInTheRange) {
  tree_.Write("web/app.ts",
              "import { fetchOrders as load, unused } from './api'\n"
              "import * as util from './util'\n"
              "\n"
              "export function main() {\n"
              "  load(1)\n"
              "  util.format(2)\n"
              "}\n");
  tree_.Write("web/api/index.ts", "export async function fetchOrders(id) {}\nexport const unused = 1\n");
  tree_.Write("web/util.js", "export function format(x) { return x }\n");
  auto matches = Expand({Ranked("web/app.ts", 1, 7)});
  // The seed itself comes first, then one match per followed import.
  ASSERT_EQ(matches.size(), 3u);
  // No api.js, api.ts or similar file exists, so the index.ts in the api directory is found;
  // unused never appears in the range, so it is not followed.
  EXPECT_EQ(matches[1].path, "web/api/index.ts");
  EXPECT_EQ(matches[1].symbol, "fetchOrders");
  EXPECT_EQ(matches[1].importedBy, "web/app.ts");
  // util.format is a member access on a namespace import, so format is looked up in util.js.
  EXPECT_EQ(matches[2].path, "web/util.js");
  EXPECT_EQ(matches[2].symbol, "format");

  // A name that appears only on its import line is not a use.
  auto only_imports = Expand({Ranked("web/app.ts", 1, 3)});
  EXPECT_EQ(only_imports.size(), 1u);
}

TEST_F(ExpansionTest, PythonRelativeImportsThroughPackages) {
  std::string views = "from .models import A, B, C, D, E, F\n\n";
  for (char c : std::string("ABCDEF")) views += "x = " + std::string(1, c) + "()\n";
  tree_.Write("pkg/views.py", views);
  for (char c : std::string("ABCDEF")) {
    tree_.Write("pkg/m" + std::string(1, c) + ".py", "class " + std::string(1, c) + ":\n    pass\n");
  }
  // Each name lives in its own module, reached through the package's __init__ re-exports.
  std::string init;
  for (char c : std::string("ABCDEF")) init += "from .m" + std::string(1, c) + " import " + c + "\n";
  tree_.Write("pkg/models/__init__.py", init + "class A:\n    pass\nclass B:\n    pass\n");
  auto matches = Expand({Ranked("pkg/views.py", 1, 8)});
  // pkg/models.py is absent, so __init__.py is tried. It declares A and B, but a second symbol
  // from the same file is dropped, and C to F are only imported there. On the next level its
  // imports point under pkg/models, where no mA.py or similar file exists.
  ASSERT_EQ(matches.size(), 2u);
  EXPECT_EQ(matches[1].path, "pkg/models/__init__.py");
  EXPECT_EQ(matches[1].symbol, "A");
}

TEST_F(ExpansionTest, AtMostFourPerSeedAndEightInAll) {
  std::string app;
  for (int i = 0; i < 6; ++i) app += "import { f" + std::to_string(i) + " } from './m" + std::to_string(i) + "'\n";
  for (int i = 0; i < 6; ++i) app += "f" + std::to_string(i) + "()\n";
  tree_.Write("app.js", app);
  for (int i = 0; i < 6; ++i) {
    tree_.Write("m" + std::to_string(i) + ".js", "export function f" + std::to_string(i) + "() {}\n");
  }
  std::vector<rankedContext> ranked{Ranked("app.js", 1, 12)};
  auto one_seed = Expand(ranked);
  // Six imports are used, but one seed keeps only four: the app plus four matches.
  EXPECT_EQ(one_seed.size(), 5u);
  for (int i = 0; i < 8; ++i) {
    tree_.Write("other" + std::to_string(i) + ".txt", "x\n");
    ranked.push_back(Ranked("other" + std::to_string(i) + ".txt", 1, 1));
  }
  auto capped = Expand(ranked);
  // ranked[1] joins the app before expansion, and both become seeds. The .txt seed is not
  // followed, the app adds m0 to m3, and other1 and other2 fill the last two places.
  ASSERT_EQ(capped.size(), 8u);
  EXPECT_EQ(capped[0].path, "app.js");
  EXPECT_EQ(capped[1].path, "other0.txt");
  EXPECT_EQ(capped[2].path, "m0.js");
}

TEST_F(ExpansionTest, WideDeclarationWindowShrinksToItsLine) {
  tree_.Write("app.js", "import { big } from './big'\nbig()\n");
  std::string wide;
  for (int i = 0; i < 6; ++i) wide += "// " + std::string(2500, 'w') + "\n";
  wide += "export function big() {}\n";
  for (int i = 0; i < 6; ++i) wide += "// " + std::string(2500, 'w') + "\n";
  tree_.Write("big.js", wide);
  auto matches = Expand({Ranked("app.js", 1, 2)});
  ASSERT_EQ(matches.size(), 2u);
  EXPECT_EQ(matches[1].line, 7);
  EXPECT_EQ(matches[1].startLine, 7);
  EXPECT_EQ(matches[1].endLine, 7);
  // The file exceeds kMaxSourceBytes, so the match is not selectable.
  EXPECT_FALSE(matches[1].selectable);
}

}  // namespace
}  // namespace tavix::project
