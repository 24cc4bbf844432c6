#include "internal/project/edits/syntax.h"
#include "internal/project/edits/syntax_internal.h"

#include <gtest/gtest.h>

#include "internal/base/text.h"
#include "internal/platform/fs.h"
#include "internal/platform/process.h"
#include "internal/platform/process_control.h"
#include "internal/project/edits/plan.h"

namespace tavix::project {
namespace {

Change TextChange(const std::string& path, const std::string& before, const std::string& after,
                  bool create = false) {
  Change change;
  change.before.path = path;
  change.before.content = before;
  change.before.mode = 0644;
  change.after = after;
  change.create = create;
  return change;
}

Status Check(const std::vector<Change>& changes) {
  EditPlan plan;
  plan.changes = changes;
  return CheckSyntax(Context::Background(), plan);
}

const char kGoOk[] = "package main\n\nfunc main() {\n\tprintln(1)\n}\n";
const char kGoBroken[] = "package main\n\nfunc main() {\n\tprintln(1)\n";

TEST(GoSyntaxTest, ReportsTheFirstErrorWithItsLine) {
  EXPECT_FALSE(goSyntax(kGoOk).has_value());
  auto issue = goSyntax(kGoBroken);
  ASSERT_TRUE(issue.has_value());
  EXPECT_GT(issue->line, 0);
  EXPECT_FALSE(issue->text.empty());

  auto missing_package = goSyntax("func main() {}\n");
  ASSERT_TRUE(missing_package.has_value());
  EXPECT_EQ(missing_package->line, 1);
  EXPECT_EQ(missing_package->text, "expected 'package', found 'func'");

  auto stray = goSyntax("package x\n\nvar a = 1\nvar b = = 2\n");
  ASSERT_TRUE(stray.has_value());
  EXPECT_EQ(stray->line, 4);
  EXPECT_FALSE(goSyntax("// doc\npackage x\n").has_value());
}

// Without the parse's time limit, so that a slow machine still reaches the verdict: the parse,
// the search for the first error and the release of the tree all walk the whole depth.
TEST(GoSyntaxTest, DeeplyNestedSourceDoesNotExhaustTheStack) {
  std::string text = "package x\nvar a = " + std::string(100000, '(') + "1" +
                     std::string(100000, ')') + "\n";
  EXPECT_FALSE(detail::goSyntaxWithin(text, 0).has_value());
  EXPECT_TRUE(detail::goSyntaxWithin(text.substr(0, text.size() - 2), 0).has_value());
}

TEST(CheckSyntaxTest, GoBreakageIsRefusedUnlessTheFileWasBrokenBefore) {
  auto refused = Check({TextChange("cmd/main.go", kGoOk, kGoBroken)});
  ASSERT_FALSE(refused.ok());
  const SyntaxError* error = As<SyntaxError>(Wrap(refused.error(), "proposal"));
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->path, "cmd/main.go");
  EXPECT_TRUE(HasPrefix(refused.error().Message(),
                        "the proposed edit introduces a syntax error in \"cmd/main.go\" at line "))
      << refused.error().Message();

  EXPECT_TRUE(Check({TextChange("a.go", kGoBroken, kGoBroken + std::string("\n"))}).ok());
  EXPECT_FALSE(Check({TextChange("new.go", "", kGoBroken, true)}).ok());
  EXPECT_TRUE(Check({TextChange("notes.txt", "a", "func {")}).ok());
  EXPECT_TRUE(Check({TextChange("README.md", "a", "package (")}).ok());
}

TEST(CheckSyntaxTest, MovesAndRemovalsAreNotChecked) {
  EditPlan plan;
  FileMove move;
  move.source.path = "a.go";
  move.source.content = kGoBroken;
  move.target = "b.go";
  plan.moves = {move};
  Change removal = TextChange("c.go", kGoBroken, "");
  removal.remove = true;
  plan.removals = {removal};
  EXPECT_TRUE(CheckSyntax(Context::Background(), plan).ok());
}

TEST(CheckSyntaxTest, CancelledContextEndsTheCheck) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  EditPlan plan;
  plan.changes = {TextChange("a.txt", "a", "b")};
  auto status = CheckSyntax(ctx, plan);
  ASSERT_FALSE(status.ok());
  EXPECT_TRUE(Is(status.error(), ContextCanceled()));
}

TEST(SyntaxErrorTest, Location) {
  SyntaxError with_line{};
  with_line.path = "a.js";
  with_line.line = 3;
  with_line.text = "bad";
  EXPECT_EQ(with_line.Message(),
            "the proposed edit introduces a syntax error in \"a.js\" at line 3: bad");
  SyntaxError without = with_line;
  without.line = 0;
  EXPECT_EQ(without.Location(), "\"a.js\"");
}

class InterpreterTest : public ::testing::Test {
 protected:
  void RequireTool(const std::vector<std::string>& names) {
    if (findSyntaxTool(names).empty()) GTEST_SKIP() << names[0] << " is not installed";
  }
};

TEST_F(InterpreterTest, PythonChecker) {
  RequireTool({"python3", "python"});
  auto refused = Check({TextChange("app.py", "x = 1\n", "def f(:\n    pass\n")});
  ASSERT_FALSE(refused.ok());
  const SyntaxError* error = As<SyntaxError>(refused.error());
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->line, 1);
  EXPECT_FALSE(error->text.empty());
  EXPECT_LE(RuneCount(error->text), 240u);

  EXPECT_TRUE(Check({TextChange("app.py", "x = 1\n", "x = 2\n")}).ok());
  EXPECT_TRUE(Check({TextChange("stub.pyi", "def f(: ...\n", "def g(: ...\n")}).ok());
  EXPECT_FALSE(Check({TextChange("new.py", "", "def g(: ...\n", true)}).ok());
  EXPECT_TRUE(Check({TextChange("uni.py", "", "s = 'é'\n", true)}).ok());
}

// The checkers of one plan run side by side; the issue reported is still the first in plan order.
TEST_F(InterpreterTest, FirstIssueInPlanOrderWins) {
  RequireTool({"python3", "python"});
  auto refused = Check({TextChange("a.py", "x = 1\n", "x = 2\n"),
                        TextChange("b.py", "x = 1\n", "\n\ndef f(:\n"),
                        TextChange("c.go", kGoOk, kGoBroken),
                        TextChange("d.py", "x = 1\n", "def g(:\n")});
  ASSERT_FALSE(refused.ok());
  const SyntaxError* error = As<SyntaxError>(refused.error());
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->path, "b.py");
  EXPECT_EQ(error->line, 3);
}

TEST_F(InterpreterTest, JavaScriptChecker) {
  RequireTool({"node"});
  const std::string commonjs = "return 1;\n";  // valid only inside the CommonJS wrapper
  EXPECT_TRUE(Check({TextChange("a.js", "", commonjs, true)}).ok());
  auto module = Check({TextChange("a.mjs", "", commonjs, true)});
  ASSERT_FALSE(module.ok());
  const SyntaxError* error = As<SyntaxError>(module.error());
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->line, 0);
  EXPECT_TRUE(HasPrefix(module.error().Message(),
                        "the proposed edit introduces a syntax error in \"a.mjs\": "));

  EXPECT_FALSE(Check({TextChange("b.js", "let a = 1;\n", "let a = ;\n")}).ok());
  EXPECT_TRUE(Check({TextChange("b.js", "let a = ;\n", "let b = ;\n")}).ok());
  EXPECT_TRUE(Check({TextChange("c.cjs", "", "#!/usr/bin/env node\nmodule.exports = 1;\n", true)}).ok());
  EXPECT_TRUE(Check({TextChange("d.mjs", "", "export const a = await Promise.resolve(1);\n", true)}).ok());
}

TEST_F(InterpreterTest, TypeScriptNeedsTheRuntimesTypeStripping) {
  RequireTool({"node"});
  auto probe = platform::RunProcess(
      Context::Background(),
      {.program = findSyntaxTool({"node"}),
       .args = {"-e", "process.stdout.write(String(typeof require('module').stripTypeScriptTypes))"}});
  ASSERT_TRUE(probe.ok());
  auto result = Check({TextChange("t.ts", "", "let a: = 1;\n", true)});
  if (probe->output == "function") {
    EXPECT_FALSE(result.ok());
  } else {
    EXPECT_TRUE(result.ok()) << "without type stripping a TypeScript file passes unchecked";
  }
}

// The exchange itself is checked with node, which starts quickly, running stand-in checkers.
TEST_F(InterpreterTest, SlowCheckerIsStoppedAndPasses) {
  RequireTool({"node"});
  auto started = Clock::now();
  auto issue = externalSyntax(Context::Background(), findSyntaxTool({"node"}),
                              {"-e", "setTimeout(() => console.log('{\"text\":\"late\"}'), 30000)"},
                              "a.js", "", "x", true);
  EXPECT_FALSE(issue.has_value());
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(8));
}

TEST_F(InterpreterTest, UnreadableCheckerOutputPasses) {
  RequireTool({"node"});
  std::string node = findSyntaxTool({"node"});
  struct Case {
    std::string program;
    bool issue;
  };
  const std::vector<Case> cases = {
      {"console.log('null')", false},
      {"console.log('{\"line\": 2, \"text\": \"bad\"}')", true},
      {"console.log('not json')", false},
      {"console.log('{\"text\": 5}')", false},
      {"console.log('{\"line\": 1}')", false},
      {"console.log('{\"text\": \"x\", \"extra\": 1}')", false},
      {"console.log('{\"text\": \"x\"}'); process.exitCode = 3", false},
  };
  for (const Case& c : cases) {
    auto issue = externalSyntax(Context::Background(), node, {"-e", c.program}, "a.js", "", "x",
                                true);
    EXPECT_EQ(issue.has_value(), c.issue) << c.program;
  }
  auto echoed = externalSyntax(
      Context::Background(), node,
      {"-e", "const c = JSON.parse(require('fs').readFileSync(0, 'utf8'));"
             "console.log(JSON.stringify({line: 7, text: [c.path, c.before, c.after, c.create].join('|')}))"},
      "dir/a.js", "old <b>", "new & é", false);
  ASSERT_TRUE(echoed.has_value());
  EXPECT_EQ(echoed->line, 7);
  EXPECT_EQ(echoed->text, "dir/a.js|old <b>|new & é|false");
}

TEST(FindSyntaxToolTest, MissingToolsGiveNothing) {
  EXPECT_EQ(findSyntaxTool({"tavix-no-such-interpreter"}), "");
}

TEST_F(InterpreterTest, CheckerSeesNoUserVariables) {
  RequireTool({"node"});
  ASSERT_TRUE(platform::SetEnv("TAVIX_CHECKER_PROBE", "secret").ok());
  auto issue = externalSyntax(
      Context::Background(), findSyntaxTool({"node"}),
      {"-e", "console.log(JSON.stringify({text: Object.keys(process.env).sort().join(',') + ',' + process.cwd()}))"},
      "a.js", "", "x", true);
  ASSERT_TRUE(platform::SetEnv("TAVIX_CHECKER_PROBE", "").ok());
  ASSERT_TRUE(issue.has_value());
  for (const std::string& name : {"TAVIX_CHECKER_PROBE", "HOME", "PATH", "XDG_CONFIG_HOME"}) {
    EXPECT_EQ(("," + issue->text + ",").find("," + name + ","), std::string::npos) << issue->text;
  }
  EXPECT_TRUE(HasSuffix(issue->text, "," + platform::TempDir())) << issue->text;
}

}  // namespace
}  // namespace tavix::project
