/*
 * Tests the syntax check at three levels: the in-process Go parse through goSyntax and
 * goSyntaxWithin, whole plans through CheckSyntax, and the exchange with external checkers through
 * externalSyntax and externalSyntaxAll. Tests that need python or node derive from InterpreterTest
 * and skip when findSyntaxTool cannot find them. Several tests replace the embedded checkers with
 * short node -e programs to pin down how timeouts, unreadable answers, crashes, output floods and
 * cancellation become passes. Two tests change PATH or another process variable and set it back
 * before asserting, so a failed expectation does not leave the change behind.
 */
#include "internal/project/edits/syntax.h"
#include "internal/project/edits/syntax_internal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "internal/base/json.h"
#include "internal/base/text.h"
#include "internal/platform/fs.h"
#include "internal/platform/process.h"
#include "internal/platform/process_control.h"
#include "internal/platform/test_support.h"
#include "internal/project/edits/plan.h"

namespace tavix::project {
namespace {

// Builds a text change with mode 0644. With create set, the old text is ignored by every checker.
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

// Runs CheckSyntax on a plan holding only these text changes, with a context that is never
// cancelled.
Status Check(const std::vector<Change>& changes) {
  EditPlan plan;
  plan.changes = changes;
  return CheckSyntax(Context::Background(), plan);
}

const char kGoOk[] = "package main\n\nfunc main() {\n\tprintln(1)\n}\n";
// The same program with the closing brace missing.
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
  // Comments before the package clause are skipped.
  EXPECT_FALSE(goSyntax("// doc\npackage x\n").has_value());
}

// Without the parse's time limit, so that a slow machine still reaches the verdict: the parse,
// the search for the first error and the release of the tree all walk the whole depth.
TEST(GoSyntaxTest, DeeplyNestedSourceDoesNotExhaustTheStack) {
  // 100,000 levels of parentheses, deep enough that any recursive walk could overflow the stack.
  std::string text = "package x\nvar a = " + std::string(100000, '(') + "1" +
                     std::string(100000, ')') + "\n";
  EXPECT_FALSE(detail::goSyntaxWithin(text, 0).has_value());
  // Cutting the last two bytes, ")\n", leaves one parenthesis unclosed, so the same depth must
  // also produce an issue.
  EXPECT_TRUE(detail::goSyntaxWithin(text.substr(0, text.size() - 2), 0).has_value());
}

TEST(CheckSyntaxTest, GoBreakageIsRefusedUnlessTheFileWasBrokenBefore) {
  auto refused = Check({TextChange("cmd/main.go", kGoOk, kGoBroken)});
  ASSERT_FALSE(refused.ok());
  // The detail survives a Wrap, so callers that add context can still find the SyntaxError.
  const SyntaxError* error = As<SyntaxError>(Wrap(refused.error(), "proposal"));
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->path, "cmd/main.go");
  EXPECT_TRUE(HasPrefix(refused.error().Message(),
                        "the proposed edit introduces a syntax error in \"cmd/main.go\" at line "))
      << refused.error().Message();

  // The old text is already broken, so the new breakage passes.
  EXPECT_TRUE(Check({TextChange("a.go", kGoBroken, kGoBroken + std::string("\n"))}).ok());
  // A new file has no old text to excuse it.
  EXPECT_FALSE(Check({TextChange("new.go", "", kGoBroken, true)}).ok());
  // Extensions with no checker pass whatever they contain.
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
  // Neither moves nor removals are in plan.changes, the only list CheckSyntax reads.
  Change removal = TextChange("c.go", kGoBroken, "");
  removal.remove = true;
  plan.removals = {removal};
  EXPECT_TRUE(CheckSyntax(Context::Background(), plan).ok());
}

TEST(CheckSyntaxTest, CancelledContextEndsTheCheck) {
  // Cancelled before the call, so even a .txt change ends with the context's error.
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  EditPlan plan;
  plan.changes = {TextChange("a.txt", "a", "b")};
  auto status = CheckSyntax(ctx, plan);
  ASSERT_FALSE(status.ok());
  EXPECT_TRUE(Is(status.error(), ContextCanceled()));
}

TEST(SyntaxErrorTest, Location) {
  // Covers both forms of Location, through Message and directly.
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

// Why a test of the interpreter named first in names cannot run here, or empty when the syntax
// check finds it on the search path. Wine has no Windows interpreter, and a Windows program
// finds no host program on the search path.
std::string MissingInterpreter(const std::vector<std::string>& names) {
  // Asks findSyntaxTool itself, so a test skips exactly when the syntax check would find no
  // interpreter.
  if (!findSyntaxTool(names).empty()) return "";
  if (platform::testing::RunningUnderWine()) {
    return names[0] + " cannot be started here: Wine has no Windows " + names[0] +
           " and a host program is never found on the search path";
  }
  return names[0] + " is not installed";
}

// Each test skips in its own body: GTEST_SKIP in a helper would end only the helper.
class InterpreterTest : public ::testing::Test {};

TEST_F(InterpreterTest, PythonChecker) {
  if (auto missing = MissingInterpreter({"python3", "python"}); !missing.empty()) GTEST_SKIP() << missing;
  auto refused = Check({TextChange("app.py", "x = 1\n", "def f(:\n    pass\n")});
  ASSERT_FALSE(refused.ok());
  const SyntaxError* error = As<SyntaxError>(refused.error());
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->line, 1);
  EXPECT_FALSE(error->text.empty());
  EXPECT_LE(RuneCount(error->text), 240u);

  EXPECT_TRUE(Check({TextChange("app.py", "x = 1\n", "x = 2\n")}).ok());
  // Both texts are broken, so the change passes.
  EXPECT_TRUE(Check({TextChange("stub.pyi", "def f(: ...\n", "def g(: ...\n")}).ok());
  EXPECT_FALSE(Check({TextChange("new.py", "", "def g(: ...\n", true)}).ok());
  // A non-ASCII character must survive the UTF-8 round trip through standard input.
  EXPECT_TRUE(Check({TextChange("uni.py", "", "s = 'é'\n", true)}).ok());
}

// The checkers of one plan run side by side; the issue reported is still the first in plan order.
TEST_F(InterpreterTest, FirstIssueInPlanOrderWins) {
  if (auto missing = MissingInterpreter({"python3", "python"}); !missing.empty()) GTEST_SKIP() << missing;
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
  if (auto missing = MissingInterpreter({"node"}); !missing.empty()) GTEST_SKIP() << missing;
  // A .js file is first compiled as a module. When that fails, it is checked inside the CommonJS
  // function wrapper, where a top-level return is allowed.
  const std::string commonjs = "return 1;\n";  // valid only inside the CommonJS wrapper
  EXPECT_TRUE(Check({TextChange("a.js", "", commonjs, true)}).ok());
  auto module = Check({TextChange("a.mjs", "", commonjs, true)});
  ASSERT_FALSE(module.ok());
  const SyntaxError* error = As<SyntaxError>(module.error());
  ASSERT_NE(error, nullptr);
  // The JavaScript checker reports text only, so line is 0 and the message has no "at line".
  EXPECT_EQ(error->line, 0);
  EXPECT_TRUE(HasPrefix(module.error().Message(),
                        "the proposed edit introduces a syntax error in \"a.mjs\": "));

  EXPECT_FALSE(Check({TextChange("b.js", "let a = 1;\n", "let a = ;\n")}).ok());
  // The old text is already broken, so the change passes.
  EXPECT_TRUE(Check({TextChange("b.js", "let a = ;\n", "let b = ;\n")}).ok());
  // The shebang line is removed before wrapping.
  EXPECT_TRUE(Check({TextChange("c.cjs", "", "#!/usr/bin/env node\nmodule.exports = 1;\n", true)}).ok());
  // Top-level await is valid only as a module, so this passes only through the module compiler.
  EXPECT_TRUE(Check({TextChange("d.mjs", "", "export const a = await Promise.resolve(1);\n", true)}).ok());
}

TEST_F(InterpreterTest, TypeScriptNeedsTheRuntimesTypeStripping) {
  if (auto missing = MissingInterpreter({"node"}); !missing.empty()) GTEST_SKIP() << missing;
  // Asks the same node binary whether it has type stripping, because the expected verdict depends
  // on it.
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
  if (auto missing = MissingInterpreter({"node"}); !missing.empty()) GTEST_SKIP() << missing;
  auto started = Clock::now();
  auto issue = externalSyntax(Context::Background(), findSyntaxTool({"node"}),
                              {"-e", "setTimeout(() => console.log('{\"text\":\"late\"}'), 30000)"},
                              "a.js", "", "x", true);
  EXPECT_FALSE(issue.has_value());
  // Eight seconds leaves room above the four-second limit and the one-second drain after the kill.
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(8));
}

TEST_F(InterpreterTest, UnreadableCheckerOutputPasses) {
  if (auto missing = MissingInterpreter({"node"}); !missing.empty()) GTEST_SKIP() << missing;
  std::string node = findSyntaxTool({"node"});
  struct Case {
    std::string program;
    bool issue;
  };
  // Null and a complete issue are the only readable answers. Non-JSON, a wrong type, missing text,
  // an extra field and a non-zero exit all pass.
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
  // Echoes the received fields back as the issue text. This shows that path, before, after and
  // create reach the checker unchanged, including '<', '&' and 'é'.
  auto echoed = externalSyntax(
      Context::Background(), node,
      {"-e", "const c = JSON.parse(require('fs').readFileSync(0, 'utf8'));"
             "console.log(JSON.stringify({line: 7, text: [c.path, c.before, c.after, c.create].join('|')}))"},
      "dir/a.js", "old <b>", "new & é", false);
  ASSERT_TRUE(echoed.has_value());
  EXPECT_EQ(echoed->line, 7);
  EXPECT_EQ(echoed->text, "dir/a.js|old <b>|new & é|false");
}

// The same arguments checkFileSyntax uses, so the list form is compared with the real one-file
// run.
const std::vector<std::string> kPythonRun = {"-I", "-S", "-B", "-c", kPythonSyntaxChecker};
const std::vector<std::string> kNodeRun = {"--experimental-vm-modules", "--no-warnings", "-e",
                                           kJavaScriptSyntaxChecker};

// The pointers refer into changes, which must outlive every use of the result.
std::vector<const Change*> Pointers(const std::vector<Change>& changes) {
  std::vector<const Change*> out;
  for (const Change& change : changes) out.push_back(&change);
  return out;
}

// The list form of a checker gives each file the verdict, line and text the file gets alone.
// expected: whether an issue is reported, where that does not depend on the interpreter's version.
struct VerdictCase {
  Change change;
  std::optional<bool> expected;
};

void ExpectSameVerdictsAsOneByOne(const std::string& tool, const std::vector<std::string>& run,
                                  const std::vector<VerdictCase>& cases) {
  std::vector<Change> changes;
  for (const VerdictCase& c : cases) changes.push_back(c.change);
  // Runs the list form once, then each file alone, and requires the same presence, line and text
  // for every file.
  auto together = externalSyntaxAll(Context::Background(), tool, run, Pointers(changes));
  ASSERT_EQ(together.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    const Change& change = cases[i].change;
    auto alone = externalSyntax(Context::Background(), tool, run, change.Path(),
                                change.before.content, change.after, change.create);
    SCOPED_TRACE(change.Path() + ": " + change.after.substr(0, 40));
    if (cases[i].expected) EXPECT_EQ(alone.has_value(), *cases[i].expected);
    ASSERT_EQ(together[i].has_value(), alone.has_value());
    if (alone) {
      EXPECT_EQ(together[i]->line, alone->line);
      EXPECT_EQ(together[i]->text, alone->text);
    }
  }
}

// Deep enough to exhaust an interpreter's parser or compiler limits.
std::string Nested(const std::string& open, const std::string& close, size_t depth) {
  std::string text = "x = ";
  for (size_t i = 0; i < depth; ++i) text += open;
  text += "1";
  for (size_t i = 0; i < depth; ++i) text += close;
  return text + "\n";
}

TEST_F(InterpreterTest, PythonListGivesEachFileItsOwnVerdict) {
  if (auto missing = MissingInterpreter({"python3", "python"}); !missing.empty()) GTEST_SKIP() << missing;
  // The nested and NUL-byte cases stress the interpreter itself; the last case checks that
  // verdicts keep flowing after them.
  ExpectSameVerdictsAsOneByOne(findSyntaxTool({"python3", "python"}), kPythonRun, {
      {TextChange("ok.py", "x = 1\n", "x = 2\n"), false},
      {TextChange("broken.py", "x = 1\n", "x = 1\n\ndef f(:\n    pass\n"), true},
      {TextChange("was_broken.py", "def f(:\n", "def g(:\n"), false},
      {TextChange("new.py", "", "class\n", true), true},
      {TextChange("stub.pyi", "", "def f(x: int) -> str: ...\n", true), false},
      {TextChange("uni.py", "", "s = 'é'\nt = 'é' +\n", true), true},
      {TextChange("indent.py", "x = 1\n", "if x:\nprint(x)\n"), true},
      {TextChange("deep.py", "x = 1\n", Nested("(", ")", 1000)), std::nullopt},
      {TextChange("deeper.py", "x = 1\n", Nested("-", "", 200000)), std::nullopt},
      {TextChange("nul.py", "x = 1\n", std::string("x = 1\0\n", 7)), std::nullopt},
      {TextChange("last.py", "x = 1\n", "x = = 1\n"), true},
  });
}

TEST_F(InterpreterTest, JavaScriptListGivesEachFileItsOwnVerdict) {
  if (auto missing = MissingInterpreter({"node"}); !missing.empty()) GTEST_SKIP() << missing;
  // f.cjs is checked only inside the CommonJS wrapper, where export is a syntax error.
  ExpectSameVerdictsAsOneByOne(findSyntaxTool({"node"}), kNodeRun, {
      {TextChange("a.js", "", "return 1;\n", true), false},
      {TextChange("a.mjs", "", "return 1;\n", true), true},
      {TextChange("b.js", "let a = 1;\n", "let a = ;\n"), true},
      {TextChange("c.js", "let a = ;\n", "let b = ;\n"), false},
      {TextChange("d.cjs", "", "#!/usr/bin/env node\nmodule.exports = 1;\n", true), false},
      {TextChange("e.mjs", "", "export const a = await Promise.resolve(1);\n", true), false},
      {TextChange("t.ts", "", "let a: = 1;\n", true), std::nullopt},
      {TextChange("deep.js", "", Nested("[", "]", 100000), true), std::nullopt},
      {TextChange("f.cjs", "", "export default 1;\n", true), true},
  });
}

// A wrapper that counts its starts in a file and runs the real interpreter.
class CountingInterpreter {
 public:
  // A shell script named like the interpreter that appends a line to "starts" and then execs the
  // real program. owner_all makes it executable, and putting its folder first on PATH makes
  // findSyntaxTool pick it.
  CountingInterpreter(const std::string& name, const std::string& real) {
    scratch_.Write(name, "#!/bin/sh\necho started >> '" + (scratch_ / "starts") + "'\nexec '" +
                             real + "' \"$@\"\n");
    std::filesystem::permissions(scratch_ / name, std::filesystem::perms::owner_all);
  }
  const std::string& folder() const { return scratch_.path(); }
  // One line is written per start, so newlines count starts.
  size_t Starts() const {
    std::string log = scratch_.Read("starts");
    return static_cast<size_t>(std::count(log.begin(), log.end(), '\n'));
  }

 private:
  platform::testing::ScratchDir scratch_;
};

TEST_F(InterpreterTest, OneInterpreterRunPerLanguage) {
#ifdef _WIN32
  GTEST_SKIP() << "the counting stand-in interpreters are shell scripts, which a Windows program "
                  "cannot start";
#endif
  if (auto missing = MissingInterpreter({"python3", "python"}); !missing.empty()) GTEST_SKIP() << missing;
  if (auto missing = MissingInterpreter({"node"}); !missing.empty()) GTEST_SKIP() << missing;
  CountingInterpreter python("python3", findSyntaxTool({"python3", "python"}));
  CountingInterpreter node("node", findSyntaxTool({"node"}));
  const std::string path = platform::GetEnv("PATH");
  // PATH is joined with ':', which is why the test is skipped on Windows.
  ASSERT_TRUE(platform::SetEnv("PATH", python.folder() + ":" + node.folder() + ":" + path).ok());
  auto refused = Check({TextChange("a.py", "x = 1\n", "x = 2\n"),
                        TextChange("b.js", "", "let b = 1;\n", true),
                        TextChange("c.py", "x = 1\n", "x = 3\n"),
                        TextChange("d.go", kGoOk, kGoOk),
                        TextChange("e.js", "", "let e = 1;\n", true),
                        TextChange("f.py", "x = 1\n", "def f(:\n"),
                        TextChange("g.mjs", "", "return 1;\n", true),
                        TextChange("h.py", "x = 1\n", "x = = 2\n")});
  auto passed = Check({TextChange("a.py", "x = 1\n", "x = 2\n"),
                       TextChange("b.py", "x = 1\n", "x = 3\n")});
  ASSERT_TRUE(platform::SetEnv("PATH", path).ok());

  ASSERT_FALSE(refused.ok());
  const SyntaxError* error = As<SyntaxError>(refused.error());
  ASSERT_NE(error, nullptr);
  // f.py is the first broken file in plan order; g.mjs and h.py are broken later.
  EXPECT_EQ(error->path, "f.py");
  EXPECT_EQ(error->line, 1);
  EXPECT_TRUE(passed.ok()) << passed.error().Message();
  // Two Check calls each contain Python files, and only the first contains JavaScript; d.go is
  // parsed in process and starts nothing.
  EXPECT_EQ(python.Starts(), 2u);
  EXPECT_EQ(node.Starts(), 1u);
}

// A stand-in checker answering the list form: "hang" never answers, "flood" answers past the
// output limit, "crash" ends the run; every other file gets an issue naming it. Each run starts
// with stray lines, which must not shift the answers. Each start is counted in a file.
TEST_F(InterpreterTest, FileThatHangsOrFloodsPassesAndTheRestAreStillChecked) {
  if (auto missing = MissingInterpreter({"node"}); !missing.empty()) GTEST_SKIP() << missing;
  platform::testing::ScratchDir scratch;
  const std::string program =
      "const fs = require('fs');"
      "fs.appendFileSync(" + EncodeJson(Json(scratch / "starts")) + ", 'started\\n');"
      "fs.writeSync(1, 'a notice of the interpreter\\n[5, null]\\n');"
      "for (const [i, c] of JSON.parse(fs.readFileSync(0, 'utf8')).entries()) {"
      "  if (c.path === 'hang.js') for (;;) {}"
      "  if (c.path === 'crash.js') process.exit(3);"
      "  const text = c.path === 'flood.js' ? 'x'.repeat(100000) : c.path;"
      "  fs.writeSync(1, JSON.stringify([i, {line: 2, text}]) + '\\n');"
      "}";
  std::vector<Change> changes;
  for (const char* name : {"a.js", "hang.js", "b.js", "flood.js", "c.js", "crash.js", "d.js"}) {
    changes.push_back(TextChange(name, "", "x", true));
  }
  auto verdicts =
      externalSyntaxAll(Context::Background(), findSyntaxTool({"node"}), {"-e", program}, Pointers(changes));
  ASSERT_EQ(verdicts.size(), changes.size());
  for (size_t i = 0; i < changes.size(); ++i) {
    const std::string& name = changes[i].Path();
    const bool passes = name == "hang.js" || name == "flood.js" || name == "crash.js";
    ASSERT_EQ(verdicts[i].has_value(), !passes) << name;
    if (!passes) {
      EXPECT_EQ(verdicts[i]->text, name);
      EXPECT_EQ(verdicts[i]->line, 2);
    }
  }
  // One run up to the hang, one up to the crash, one for the last file.
  const std::string starts = scratch.Read("starts");
  EXPECT_EQ(std::count(starts.begin(), starts.end(), '\n'), 3);
}

TEST_F(InterpreterTest, CancelledListRunStopsAtOnce) {
  if (auto missing = MissingInterpreter({"node"}); !missing.empty()) GTEST_SKIP() << missing;
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::thread canceller([cancel = cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    cancel();
  });
  std::vector<Change> changes(5, TextChange("hang.js", "", "x", true));
  auto started = Clock::now();
  auto verdicts = externalSyntaxAll(ctx, findSyntaxTool({"node"}), {"-e", "for (;;) {}"},
                                    Pointers(changes));
  canceller.join();
  // All five files pass.
  EXPECT_EQ(std::count(verdicts.begin(), verdicts.end(), std::nullopt), 5);
  // Run one by one at four seconds each, the five files would take about 20 seconds; staying under
  // 8 seconds shows that cancellation also stops the runs for the remaining files.
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(8));
}

TEST(FindSyntaxToolTest, MissingToolsGiveNothing) {
  // A name that is not on the search path gives an empty result rather than an error.
  EXPECT_EQ(findSyntaxTool({"tavix-no-such-interpreter"}), "");
}

TEST_F(InterpreterTest, CheckerSeesNoUserVariables) {
  if (auto missing = MissingInterpreter({"node"}); !missing.empty()) GTEST_SKIP() << missing;
  ASSERT_TRUE(platform::SetEnv("TAVIX_CHECKER_PROBE", "secret").ok());
  auto issue = externalSyntax(
      Context::Background(), findSyntaxTool({"node"}),
      {"-e", "console.log(JSON.stringify({text: Object.keys(process.env).sort().join(',') + ','"
             " + process.cwd().split(require('path').sep).join('/')}))"},
      "a.js", "", "x", true);
  // Cleared before any assertion, so a failure does not leave the variable set.
  ASSERT_TRUE(platform::SetEnv("TAVIX_CHECKER_PROBE", "").ok());
  ASSERT_TRUE(issue.has_value());
  for (const std::string& name : {"TAVIX_CHECKER_PROBE", "HOME", "PATH", "XDG_CONFIG_HOME"}) {
    // Surrounding both sides with commas makes only whole names match, so a name that is merely a
    // prefix of another is not found by mistake.
    EXPECT_EQ(("," + issue->text + ",").find("," + name + ","), std::string::npos) << issue->text;
  }
  // The working folder, with separators turned into '/', must be the temporary folder.
  EXPECT_TRUE(HasSuffix(issue->text, "," + platform::TempDir())) << issue->text;
}

}  // namespace
}  // namespace tavix::project
