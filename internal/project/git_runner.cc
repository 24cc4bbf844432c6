#include "internal/project/git_runner.h"

#include <optional>
#include <set>

#include "internal/base/text.h"
#include "internal/platform/process.h"

namespace tavix::project {

std::vector<std::string> gitEnvironment() {
  std::vector<std::string> env;
  for (std::string& entry : platform::CurrentEnvironment()) {
    if (HasPrefix(entry, "GIT_")) continue;
    env.push_back(std::move(entry));
  }
  // No lazy fetch of a partial clone's missing objects, no credential prompt, no pager.
  env.push_back("GIT_NO_LAZY_FETCH=1");
  env.push_back("GIT_TERMINAL_PROMPT=0");
  env.push_back("GIT_PAGER=cat");
  return env;
}

namespace {

constexpr size_t kMaxGitOverrides = 4096;

// What a setting must be set to so that Git starts no program through it, or nothing for a
// setting that starts none. The name is as Git lists it: section and variable in lower case, a
// subsection as written (it may hold dots).
std::optional<std::string> DisabledValue(std::string_view name) {
  const size_t first = name.find('.');
  const size_t last = name.rfind('.');
  if (first == std::string_view::npos) return std::nullopt;
  const std::string_view section = name.substr(0, first);
  const std::string_view variable = name.substr(last + 1);
  const bool subsection = first != last;
  // An empty command is no command: Git skips a filter without one and never finds a helper.
  if (section == "filter" && subsection) {
    if (variable == "clean" || variable == "smudge" || variable == "process") return "";
    if (variable == "required") return "false";
  }
  if (section == "diff" && (subsection ? variable == "textconv" : variable == "external")) {
    return "";
  }
  if (section == "core") {
    if (variable == "fsmonitor") return "false";
    if (variable == "hookspath") return "/dev/null";
    if (variable == "askpass" || variable == "gitproxy" || variable == "editor" ||
        variable == "pager") {
      return "";
    }
  }
  if (section == "sequence" && variable == "editor") return "";
  if (section == "protocol" && variable == "allow") return "never";
  if (section == "pager") return "false";
  if (section == "merge" && subsection && variable == "driver") return "";
  if (section == "remote" && subsection &&
      (variable == "uploadpack" || variable == "receivepack")) {
    return "";
  }
  // diff.<x>.command, core.sshcommand, credential.helper, gpg.program, uploadpack.packobjectshook,
  // difftool.<x>.cmd and the like.
  for (std::string_view suffix : {"command", "cmd", "program", "helper", "hook"}) {
    if (HasSuffix(variable, suffix)) return "";
  }
  return std::nullopt;
}

// Settings every run carries, whatever the configuration says: no file-system monitor, no hooks
// (not even the repository's own hooks folder), no transport, no credential helper.
const std::vector<std::pair<std::string, std::string>>& FixedOverrides() {
  static const std::vector<std::pair<std::string, std::string>> fixed = {
      {"core.fsmonitor", "false"},
      {"core.hookspath", "/dev/null"},
      {"protocol.allow", "never"},
      {"credential.helper", ""}};
  return fixed;
}

platform::ProcessSpec GitSpec(const std::string& folder, const std::vector<std::string>& args) {
  platform::ProcessSpec spec;
  spec.program = "git";
  spec.args = {"--no-optional-locks", "-c", "core.fsmonitor=false", "-C", folder};
  spec.args.insert(spec.args.end(), args.begin(), args.end());
  spec.env = gitEnvironment();
  spec.stderrMode = platform::ProcessSpec::Stderr::kDiscard;
  spec.outputCap = kMaxGitOutputBytes;
  return spec;
}

Error TooMuchOutput() {
  return Error(
      "Git reported too many changes. Select a smaller folder or choose files individually");
}

Error GitFailed() { return Error("could not read Git changes from this project"); }

// Runs Git once and returns its output.
Result<std::string> RunGit(const Context& ctx, const platform::ProcessSpec& spec,
                           bool no_match_is_empty = false) {
  Result<platform::ProcessResult> result = platform::RunProcess(ctx, spec);
  if (!result.ok()) return result.error();
  if (result->overCap) return TooMuchOutput();
  if (result->timedOut || result->canceled) return GitFailed();
  // "git config" answers 1 when no setting matches.
  if (no_match_is_empty && result->exitCode == 1 && result->output.empty()) return std::string();
  if (result->exitCode != 0) return GitFailed();
  return std::move(result->output);
}

Result<std::vector<std::pair<std::string, std::string>>> ConfigOverrides(
    const Context& ctx, const std::string& folder) {
  // Reading the configuration starts nothing; the listing follows include.path and includeIf,
  // so a setting brought in from another file is found as well.
  std::string names = TAVIX_TRY(RunGit(
      ctx, GitSpec(folder, {"config", "--null", "--name-only", "--list"}), true));
  std::vector<std::pair<std::string, std::string>> overrides = FixedOverrides();
  std::set<std::string_view> seen;
  for (std::string_view name : SplitNul(names)) {
    std::optional<std::string> value = DisabledValue(name);
    if (!value || !seen.insert(name).second) continue;
    if (overrides.size() >= kMaxGitOverrides) return GitFailed();
    overrides.emplace_back(std::string(name), std::move(*value));
  }
  return overrides;
}

thread_local GitOperation* current_operation = nullptr;

}  // namespace

struct GitOperationAccess {
  // The overrides for folder: listed now, or once before in the innermost operation on it.
  static Result<std::vector<std::pair<std::string, std::string>>> Overrides(
      const Context& ctx, const std::string& folder) {
    GitOperation* op = current_operation;
    while (op != nullptr && op->folder_ != folder) op = op->outer_;
    if (op == nullptr) return ConfigOverrides(ctx, folder);
    if (!op->listed_) {
      op->overrides_ = TAVIX_TRY(ConfigOverrides(ctx, folder));
      op->listed_ = true;
    }
    return op->overrides_;
  }
};

GitOperation::GitOperation(std::string folder)
    : folder_(std::move(folder)), outer_(current_operation) {
  current_operation = this;
}

GitOperation::~GitOperation() { current_operation = outer_; }

namespace {

// A folder from elsewhere may configure programs (filters, diff drivers, a monitor, hooks,
// helpers) that Git would start even for a listing. Every such setting is overridden through the
// environment, whose settings outrank every configuration file.
Result<platform::ProcessSpec> SpecWithoutConfiguredPrograms(const Context& ctx,
                                                             const std::string& folder,
                                                             const std::vector<std::string>& args) {
  auto overrides = TAVIX_TRY(GitOperationAccess::Overrides(ctx, folder));
  platform::ProcessSpec spec = GitSpec(folder, args);
  spec.env.push_back("GIT_CONFIG_COUNT=" + std::to_string(overrides.size()));
  for (size_t i = 0; i < overrides.size(); ++i) {
    spec.env.push_back("GIT_CONFIG_KEY_" + std::to_string(i) + "=" + overrides[i].first);
    spec.env.push_back("GIT_CONFIG_VALUE_" + std::to_string(i) + "=" + overrides[i].second);
  }
  return spec;
}

Result<std::string> RunWithoutConfiguredPrograms(const Context& ctx, const std::string& folder,
                                                 const std::vector<std::string>& args) {
  platform::ProcessSpec spec = TAVIX_TRY(SpecWithoutConfiguredPrograms(ctx, folder, args));
  return RunGit(ctx, spec);
}

}  // namespace

Result<std::string> gitOutput(const Context& ctx, const std::string& folder,
                              const std::vector<std::string>& args) {
  auto [run_ctx, cancel] = WithTimeout(ctx, kGitTimeout);
  Result<std::string> output = RunWithoutConfiguredPrograms(run_ctx, folder, args);
  cancel();
  return output;
}

Result<std::unique_ptr<GitRunAside>> GitRunAside::Start(const Context& ctx,
                                                        const std::string& folder,
                                                        const std::vector<std::string>& args) {
  auto [run_ctx, cancel] = WithTimeout(ctx, kGitTimeout);
  Result<platform::ProcessSpec> spec = SpecWithoutConfiguredPrograms(run_ctx, folder, args);
  if (!spec.ok()) {
    cancel();
    return spec.error();
  }
  std::unique_ptr<GitRunAside> run(new GitRunAside());
  run->cancel_ = cancel;
  // An init-capture: not every compiler we build with can capture a structured binding itself.
  run->thread_ = std::thread([run = run.get(), child_ctx = run_ctx, spec = std::move(*spec)] {
    run->output_ = RunGit(child_ctx, spec);
  });
  return run;
}

Result<std::string> GitRunAside::Wait() {
  if (thread_.joinable()) thread_.join();
  cancel_();
  return std::move(*output_);
}

GitRunAside::~GitRunAside() {
  if (!thread_.joinable()) return;
  cancel_();
  thread_.join();
}

Result<std::string> gitPrefix(const Context& ctx, const std::string& folder) {
  std::string out = TAVIX_TRY(gitOutput(ctx, folder, {"rev-parse", "--show-prefix"}));
  if (!out.empty() && out.back() == '\n') out.pop_back();
  if (!out.empty() && out.back() == '\r') out.pop_back();
  return out;
}

std::vector<std::string_view> SplitNul(std::string_view output) {
  std::vector<std::string_view> pieces;
  while (!output.empty()) {
    size_t nul = output.find('\0');
    std::string_view piece = output.substr(0, nul);
    if (!piece.empty()) pieces.push_back(piece);
    if (nul == std::string_view::npos) break;
    output.remove_prefix(nul + 1);
  }
  return pieces;
}

bool IsObjectId(std::string_view id) {
  if (id.size() != 40 && id.size() != 64) return false;
  for (char c : id) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace tavix::project
