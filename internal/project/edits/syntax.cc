// Choosing and running the syntax checker for each changed file.
#include "internal/project/edits/syntax.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "internal/base/format.h"
#include "internal/base/json.h"
#include "internal/base/json_codec.h"
#include "internal/base/text.h"
#include "internal/platform/fs.h"
#include "internal/platform/process.h"
#include "internal/project/edits/plan.h"

namespace tavix::project {
namespace {

// Bounds each external checker twice: as the process timeout and as the deadline of the context
// passed to RunProcess.
constexpr auto kCheckerTimeLimit = std::chrono::seconds(4);
// A run whose output passes 64 KiB is marked over its cap, and such a run yields no issue.
constexpr size_t kCheckerOutputCap = 64 * 1024;
// This count includes the calling thread, so CheckSyntax starts at most three extra threads.
constexpr size_t kParallelCheckers = 4;

enum class Checker { kNone, kGo, kPython, kJavaScript };

// Takes the text from the last dot of the last '/'-separated component, lowercased and with the
// dot. "src/App.TS" gives ".ts", "v1.2/Makefile" gives "" and ".bashrc" gives ".bashrc".
std::string Extension(std::string_view path) {
  size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return "";
  return ToLower(name.substr(dot));
}

// Any extension not listed, including none, means the file is not checked.
Checker ChooseChecker(std::string_view path) {
  std::string ext = Extension(path);
  if (ext == ".go") return Checker::kGo;
  if (ext == ".py" || ext == ".pyi") return Checker::kPython;
  if (ext == ".js" || ext == ".ts" || ext == ".mjs" || ext == ".mts" || ext == ".cjs" ||
      ext == ".cts")
    return Checker::kJavaScript;
  return Checker::kNone;
}

// The interpreters need nothing from the user's environment; only the temporary folder is passed.
std::vector<std::string> CheckerEnvironment() {
  // Copies only those of these five names that are set and non-empty. PATH, HOME and every other
  // variable are left out.
  std::vector<std::string> env;
  for (const char* name : {"TMPDIR", "TEMP", "TMP", "SystemRoot", "WINDIR"}) {
    std::string value = platform::GetEnv(name);
    if (!value.empty()) env.push_back(std::string(name) + "=" + value);
  }
  return env;
}

// A checker's report of the first syntax error: "text" is required, "line" is 0 when unknown.
struct CheckerIssue {
  int line = 0;
  std::optional<std::string> text;
};

// Maps the reply's "line" and "text" fields. Because the reply is read with kStrict, the tests
// show that a reply with an extra field counts as unreadable.
constexpr auto kCheckerIssue = JsonRecord<CheckerIssue>(
    "CheckerIssue", JsonField("line", &CheckerIssue::line), JsonField("text", &CheckerIssue::text));

// null, or an object with "text" and an optional integer "line".
std::optional<SyntaxError> DecodeIssue(std::string_view output, bool& valid) {
  // valid tells an answer from noise. It is false for unparsable JSON, a mismatched object,
  // missing text or a negative line. It is true for null (no issue) and for a well-formed issue.
  // The caller treats an invalid answer as a pass.
  valid = false;
  auto parsed = ParseJson(output);
  if (!parsed.ok()) return std::nullopt;
  if (parsed->is_null()) {
    valid = true;
    return std::nullopt;
  }
  CheckerIssue reply;
  if (!kCheckerIssue.Read(*parsed, reply, JsonRead::kStrict).ok() || !reply.text ||
      reply.line < 0)
    return std::nullopt;
  SyntaxError issue;
  issue.text = std::move(*reply.text);
  issue.line = reply.line;
  valid = true;
  return issue;
}

}  // namespace

std::string SyntaxError::Location() const {
  if (line > 0) return Format("%q at line %d", path, line);
  return Format("%q", path);
}

std::string SyntaxError::Message() const {
  return Format("the proposed edit introduces a syntax error in %s: %s", Location(), text);
}

// Attaches a copy of this issue as the error's detail, so As<SyntaxError> can recover path, line
// and text even after the error is wrapped.
Error SyntaxError::ToError() const {
  return Error(Message(), std::make_shared<SyntaxError>(*this));
}

// Tries names in order and returns the first hit that passes both filters. The filters test a
// lowercased copy with backslashes turned into '/', but the path returned keeps its original form.
// Empty means no usable tool, which externalSyntax turns into no issue.
std::string findSyntaxTool(const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    auto found = platform::LookPath(name);
    if (!found.ok()) continue;
    std::string normalized = ToLower(*found);
    for (char& c : normalized) {
      if (c == '\\') c = '/';
    }
    // Store app aliases are stubs that open the store rather than interpreters.
    if (normalized.find("/microsoft/windowsapps/") != std::string::npos) continue;
    if (!std::filesystem::path(*found).is_absolute()) continue;
    return *found;
  }
  return "";
}

std::optional<SyntaxError> externalSyntax(const Context& ctx, const std::string& tool,
                                          const std::vector<std::string>& arguments,
                                          const std::string& path, const std::string& before,
                                          const std::string& after, bool create) {
  if (tool.empty()) return std::nullopt;
  Json input = Json::object();
  input["path"] = path;
  input["before"] = before;
  input["after"] = after;
  input["create"] = create;

  platform::ProcessSpec spec;
  spec.program = tool;
  spec.args = arguments;
  spec.dir = platform::TempDir();
  spec.env = CheckerEnvironment();
  // HTML escaping is off, so characters such as '<' and '&' reach the checker as written.
  spec.stdinData = EncodeJson(input, {.escape_html = false});
  spec.stderrMode = platform::ProcessSpec::Stderr::kDiscard;
  spec.outputCap = kCheckerOutputCap;
  spec.timeout = kCheckerTimeLimit;
  spec.killDrain = std::chrono::seconds(1);

  auto [limited, cancel] = WithTimeout(ctx, kCheckerTimeLimit);
  auto run = platform::RunProcess(limited, spec);
  // Called as soon as the process ends, to release the derived context.
  cancel();
  if (!run.ok()) return std::nullopt;
  const platform::ProcessResult& result = *run;
  // A non-zero exit, a timeout, a cancellation or oversized output all count as no verdict, so a
  // broken or slow interpreter never blocks the edit.
  if (result.exitCode != 0 || result.timedOut || result.canceled || result.overCap)
    return std::nullopt;
  bool valid = false;
  auto issue = DecodeIssue(result.output, valid);
  if (!valid) return std::nullopt;
  return issue;
}

Result<std::optional<SyntaxError>> checkFileSyntax(const Context& ctx, const std::string& path,
                                                   const std::string& before,
                                                   const std::string& after, bool create) {
  // A cancelled context returns its error before any checker is chosen, even for files that would
  // not be checked.
  if (auto err = ctx.Err()) return *err;
  std::optional<SyntaxError> issue;
  switch (ChooseChecker(path)) {
    case Checker::kNone:
      break;
    case Checker::kGo:
      issue = goSyntax(after);
      // A file that was already broken is not held against the change.
      if (issue && !create && goSyntax(before)) issue.reset();
      break;
    case Checker::kPython:
      issue = externalSyntax(ctx, findSyntaxTool({"python3", "python"}),
                             {"-I", "-S", "-B", "-c", kPythonSyntaxChecker}, path, before, after,
                             create);
      break;
    case Checker::kJavaScript:
      issue = externalSyntax(ctx, findSyntaxTool({"node"}),
                             {"--experimental-vm-modules", "--no-warnings", "-e",
                              kJavaScriptSyntaxChecker},
                             path, before, after, create);
      break;
  }
  // Checkers never report a path, so it is filled in here for Location and for readers of
  // As<SyntaxError>.
  if (issue) issue->path = path;
  return issue;
}

// The external checkers are separate interpreters: they run side by side, so a plan's check costs
// about one interpreter start instead of one per file. The first issue in plan order still wins.
Status CheckSyntax(const Context& ctx, const EditPlan& plan) {
  const size_t count = plan.changes.size();
  // Preset to no issue so every slot holds a value. Each slot is written by exactly one worker,
  // because the atomic counter hands out each index once, so no lock is needed.
  std::vector<Result<std::optional<SyntaxError>>> results(count, std::optional<SyntaxError>());
  std::atomic<size_t> next{0};
  auto work = [&] {
    // Each worker takes the next unclaimed index until all are claimed.
    for (size_t i = next++; i < count; i = next++) {
      const Change& change = plan.changes[i];
      results[i] = checkFileSyntax(ctx, change.Path(), change.before.content, change.after,
                                   change.create);
    }
  };
  // The caller is one worker, so helpers is one less than the worker count. One change gives 0
  // helpers, ten give 3, and zero give 0.
  size_t helpers = std::min<size_t>(count, kParallelCheckers) - (count > 0 ? 1 : 0);
  std::vector<std::thread> threads;
  threads.reserve(helpers);
  for (size_t i = 0; i < helpers; ++i) threads.emplace_back(work);
  work();
  // All threads must finish before results are read.
  for (std::thread& thread : threads) thread.join();
  // Scanning in plan order makes the reported issue independent of which thread finished first. An
  // error result, such as cancellation, is returned the same way.
  for (auto& issue : results) {
    if (!issue.ok()) return issue.error();
    if (*issue) return (*issue)->ToError();
  }
  // Catches a cancellation when the plan had no changes, or when every check finished without an
  // issue.
  if (auto err = ctx.Err()) return *err;
  return OkStatus();
}

}  // namespace tavix::project
