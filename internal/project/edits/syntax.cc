// Choosing and running the syntax checker for each changed file.
#include "internal/project/edits/syntax.h"

#include <algorithm>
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

constexpr auto kCheckerTimeLimit = std::chrono::seconds(4);
constexpr size_t kCheckerOutputCap = 64 * 1024;

enum class Checker { kNone, kGo, kPython, kJavaScript };

std::string Extension(std::string_view path) {
  size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return "";
  return ToLower(name.substr(dot));
}

Checker ChooseChecker(std::string_view path) {
  std::string ext = Extension(path);
  if (ext == ".go") return Checker::kGo;
  if (ext == ".py" || ext == ".pyi") return Checker::kPython;
  if (ext == ".js" || ext == ".ts" || ext == ".mjs" || ext == ".mts" || ext == ".cjs" ||
      ext == ".cts")
    return Checker::kJavaScript;
  return Checker::kNone;
}

// The interpreters run isolated from the user's site packages and write no byte-code files.
std::vector<std::string> PythonArguments() { return {"-I", "-S", "-B", "-c", kPythonSyntaxChecker}; }

std::vector<std::string> JavaScriptArguments() {
  return {"--experimental-vm-modules", "--no-warnings", "-e", kJavaScriptSyntaxChecker};
}

// A file that was already broken is not held against the change.
std::optional<SyntaxError> GoIssue(const std::string& before, const std::string& after, bool create) {
  auto issue = goSyntax(after);
  if (issue && !create && goSyntax(before)) issue.reset();
  return issue;
}

// The interpreters need nothing from the user's environment; only the temporary folder is passed.
std::vector<std::string> CheckerEnvironment() {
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

constexpr auto kCheckerIssue = JsonRecord<CheckerIssue>(
    "CheckerIssue", JsonField("line", &CheckerIssue::line), JsonField("text", &CheckerIssue::text));

// null, or an object with "text" and an optional integer "line".
std::optional<SyntaxError> IssueFromJson(const Json& answer, bool& valid) {
  valid = false;
  if (answer.is_null()) {
    valid = true;
    return std::nullopt;
  }
  CheckerIssue reply;
  if (!kCheckerIssue.Read(answer, reply, JsonRead::kStrict).ok() || !reply.text ||
      reply.line < 0)
    return std::nullopt;
  SyntaxError issue;
  issue.text = std::move(*reply.text);
  issue.line = reply.line;
  valid = true;
  return issue;
}

// The checker's answer for one file: an issue, or none for null and for anything unreadable.
std::optional<SyntaxError> DecodeVerdict(std::string_view output) {
  auto parsed = ParseJson(output);
  if (!parsed.ok()) return std::nullopt;
  bool valid = false;
  auto issue = IssueFromJson(*parsed, valid);
  if (!valid) return std::nullopt;
  return issue;
}

// One line of the list form, [index, answer]: whether it answers for the file at index, and the
// issue it reports, if any.
bool DecodeListAnswer(std::string_view line, size_t index, std::optional<SyntaxError>& issue) {
  auto parsed = ParseJson(line);
  if (!parsed.ok() || !parsed->is_array() || parsed->size() != 2) return false;
  const Json& position = (*parsed)[0];
  if (!position.is_number_unsigned() || position.get<uint64_t>() != index) return false;
  bool valid = false;
  issue = IssueFromJson((*parsed)[1], valid);
  if (!valid) issue.reset();
  return true;
}

Json CheckerInput(const std::string& path, const std::string& before, const std::string& after,
                  bool create) {
  Json input = Json::object();
  input["path"] = path;
  input["before"] = before;
  input["after"] = after;
  input["create"] = create;
  return input;
}

// The checker runs in the temporary folder with a minimal environment, its errors discarded.
platform::ProcessSpec CheckerSpec(const std::string& tool, const std::vector<std::string>& arguments,
                                  std::string input) {
  platform::ProcessSpec spec;
  spec.program = tool;
  spec.args = arguments;
  spec.dir = platform::TempDir();
  spec.env = CheckerEnvironment();
  spec.stdinData = std::move(input);
  spec.stderrMode = platform::ProcessSpec::Stderr::kDiscard;
  spec.killDrain = std::chrono::seconds(1);
  return spec;
}

}  // namespace

std::string SyntaxError::Location() const {
  if (line > 0) return Format("%q at line %d", path, line);
  return Format("%q", path);
}

std::string SyntaxError::Message() const {
  return Format("the proposed edit introduces a syntax error in %s: %s", Location(), text);
}

Error SyntaxError::ToError() const {
  return Error(Message(), std::make_shared<SyntaxError>(*this));
}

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
  platform::ProcessSpec spec = CheckerSpec(
      tool, arguments, EncodeJson(CheckerInput(path, before, after, create), {.escape_html = false}));
  spec.outputCap = kCheckerOutputCap;
  spec.timeout = kCheckerTimeLimit;

  auto [limited, cancel] = WithTimeout(ctx, kCheckerTimeLimit);
  auto run = platform::RunProcess(limited, spec);
  cancel();
  if (!run.ok()) return std::nullopt;
  const platform::ProcessResult& result = *run;
  if (result.exitCode != 0 || result.timedOut || result.canceled || result.overCap)
    return std::nullopt;
  return DecodeVerdict(result.output);
}

std::vector<std::optional<SyntaxError>> externalSyntaxAll(const Context& ctx,
                                                          const std::string& tool,
                                                          const std::vector<std::string>& arguments,
                                                          const std::vector<const Change*>& changes) {
  std::vector<std::optional<SyntaxError>> verdicts(changes.size());
  if (tool.empty()) return verdicts;
  size_t next = 0;
  while (next < changes.size() && !ctx.Err()) {
    const size_t remaining = changes.size() - next;
    Json input = Json::array();
    for (size_t i = next; i < changes.size(); ++i) {
      const Change& change = *changes[i];
      input.push_back(CheckerInput(change.Path(), change.before.content, change.after, change.create));
    }
    platform::ProcessSpec spec = CheckerSpec(tool, arguments, EncodeJson(input, {.escape_html = false}));
    spec.outputCap = remaining * (kCheckerOutputCap + 1);
    // The limit restarts with each answer, so every file gets the time it would get alone.
    spec.lineTimeout = kCheckerTimeLimit;
    auto run = platform::RunProcess(ctx, spec);
    if (!run.ok()) break;  // the checker cannot start: every file left passes
    const platform::ProcessResult& result = *run;
    const bool failed = result.exitCode != 0 || result.timedOut || result.canceled || result.overCap;

    // Each answer names its file's place in the list, so a stray line (an interpreter's own
    // notice) is passed over instead of shifting the verdicts onto the wrong files.
    std::string_view output = result.output;
    size_t answered = 0;
    while (answered < remaining && !output.empty()) {
      size_t end = output.find('\n');
      // A last answer without a line feed counts only from a run that ended well.
      if (end == std::string_view::npos && failed) break;
      std::string_view line = output.substr(0, end);
      output = end == std::string_view::npos ? std::string_view() : output.substr(end + 1);
      std::optional<SyntaxError> issue;
      if (!DecodeListAnswer(line, answered, issue)) continue;
      // An answer longer than one run's output limit is not trusted.
      if (line.size() <= kCheckerOutputCap) verdicts[next + answered] = std::move(issue);
      ++answered;
    }
    // A run that ended well without answering for every file leaves the rest to pass; after a
    // failed run the file it was checking passes and the checker starts again after it.
    if (answered == remaining || !failed) break;
    next += answered + 1;
  }
  return verdicts;
}

Result<std::optional<SyntaxError>> checkFileSyntax(const Context& ctx, const std::string& path,
                                                   const std::string& before,
                                                   const std::string& after, bool create) {
  if (auto err = ctx.Err()) return *err;
  std::optional<SyntaxError> issue;
  switch (ChooseChecker(path)) {
    case Checker::kNone:
      break;
    case Checker::kGo:
      issue = GoIssue(before, after, create);
      break;
    case Checker::kPython:
      issue = externalSyntax(ctx, findSyntaxTool({"python3", "python"}), PythonArguments(), path,
                             before, after, create);
      break;
    case Checker::kJavaScript:
      issue = externalSyntax(ctx, findSyntaxTool({"node"}), JavaScriptArguments(), path, before,
                             after, create);
      break;
  }
  if (issue) issue->path = path;
  return issue;
}

// All the files of one language go to one interpreter run, and the Python and JavaScript runs go
// side by side, so a plan's check costs about one interpreter start. The first issue in plan order
// still wins.
Status CheckSyntax(const Context& ctx, const EditPlan& plan) {
  if (auto err = ctx.Err()) return *err;
  const size_t count = plan.changes.size();
  std::vector<std::optional<SyntaxError>> issues(count);
  std::vector<size_t> python_files, javascript_files;
  for (size_t i = 0; i < count; ++i) {
    switch (ChooseChecker(plan.changes[i].Path())) {
      case Checker::kPython: python_files.push_back(i); break;
      case Checker::kJavaScript: javascript_files.push_back(i); break;
      default: break;
    }
  }
  auto check_all = [&](const std::vector<size_t>& files, const std::vector<std::string>& names,
                       const std::vector<std::string>& arguments) {
    if (files.empty()) return;
    std::vector<const Change*> changes;
    for (size_t i : files) changes.push_back(&plan.changes[i]);
    auto verdicts = externalSyntaxAll(ctx, findSyntaxTool(names), arguments, changes);
    for (size_t k = 0; k < files.size(); ++k) issues[files[k]] = std::move(verdicts[k]);
  };
  std::thread python_run;
  if (!python_files.empty() && !javascript_files.empty()) {
    python_run = std::thread([&] { check_all(python_files, {"python3", "python"}, PythonArguments()); });
  } else {
    check_all(python_files, {"python3", "python"}, PythonArguments());
  }
  for (size_t i = 0; i < count; ++i) {
    const Change& change = plan.changes[i];
    if (ChooseChecker(change.Path()) == Checker::kGo) issues[i] = GoIssue(change.before.content, change.after, change.create);
  }
  check_all(javascript_files, {"node"}, JavaScriptArguments());
  if (python_run.joinable()) python_run.join();

  for (size_t i = 0; i < count; ++i) {
    if (!issues[i]) continue;
    issues[i]->path = plan.changes[i].Path();
    return issues[i]->ToError();
  }
  if (auto err = ctx.Err()) return *err;
  return OkStatus();
}

}  // namespace tavix::project
