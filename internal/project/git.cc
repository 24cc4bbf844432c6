/*
 * Runs Git as a child process with a filtered environment, a timeout and an output cap, and turns
 * each failed run into a short error. gitEnvironment supplies the environment for gitOutput,
 * gitPrefix builds on gitOutput, and SplitNul and IsObjectId parse what Git prints.
 */
#include "internal/project/git.h"

#include "internal/base/text.h"
#include "internal/platform/process.h"

namespace tavix::project {

std::vector<std::string> gitEnvironment() {
  std::vector<std::string> env;
  for (std::string& entry : platform::CurrentEnvironment()) {
    // Every inherited GIT_* variable is dropped, so the three settings added below are the only
    // GIT_ variables Git sees.
    if (HasPrefix(entry, "GIT_")) continue;
    env.push_back(std::move(entry));
  }
  // No lazy fetch of a partial clone's missing objects, no credential prompt, no pager.
  env.push_back("GIT_NO_LAZY_FETCH=1");
  env.push_back("GIT_TERMINAL_PROMPT=0");
  env.push_back("GIT_PAGER=cat");
  return env;
}

Result<std::string> gitOutput(const Context& ctx, const std::string& folder,
                              const std::vector<std::string>& args) {
  auto [run_ctx, cancel] = WithTimeout(ctx, kGitTimeout);
  platform::ProcessSpec spec;
  spec.program = "git";
  // These global options come before the caller's arguments so they apply to whichever subcommand
  // follows; -C makes Git run as if started in folder.
  spec.args = {"--no-optional-locks", "-c", "core.fsmonitor=false", "-C", folder};
  spec.args.insert(spec.args.end(), args.begin(), args.end());
  spec.env = gitEnvironment();
  spec.stderr_mode = platform::ProcessSpec::Stderr::kDiscard;
  spec.output_cap = kMaxGitOutputBytes;
  Result<platform::ProcessResult> result = platform::RunProcess(run_ctx, spec);
  // The timeout is released as soon as the run returns, before any result is examined.
  cancel();
  if (!result.ok()) return result.error();
  // The cap is checked before the exit code, so output that hit the cap gets this message even
  // when Git also failed.
  if (result->over_cap) {
    return Error("Git reported too many changes. Select a smaller folder or choose files individually");
  }
  if (result->exit_code != 0 || result->timed_out || result->canceled) {
    return Error("could not read Git changes from this project");
  }
  return std::move(result->output);
}

Result<std::string> gitPrefix(const Context& ctx, const std::string& folder) {
  std::string out = TAVIX_TRY(gitOutput(ctx, folder, {"rev-parse", "--show-prefix"}));
  // The newline comes off first, then a carriage return, so "src/\r\n" becomes "src/".
  if (!out.empty() && out.back() == '\n') out.pop_back();
  if (!out.empty() && out.back() == '\r') out.pop_back();
  return out;
}

std::vector<std::string_view> SplitNul(std::string_view output) {
  std::vector<std::string_view> pieces;
  while (!output.empty()) {
    size_t nul = output.find('\0');
    std::string_view piece = output.substr(0, nul);
    // "a\0\0b\0" gives {"a", "b"}: the doubled NUL yields an empty piece, and the final NUL leaves
    // nothing to loop over.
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
