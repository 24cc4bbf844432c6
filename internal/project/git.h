// The one way Git is run: read-only, bounded in time and output, in an environment that cannot
// point it at another repository, prompt, or start a pager, and with every program that the
// folder's configuration names (filters, diff drivers, monitor, hooks, helpers) turned off.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/result.h"

namespace tavix::project {

inline constexpr size_t kMaxGitOutputBytes = 524288;
inline constexpr auto kGitTimeout = std::chrono::seconds(8);

// Runs git -C folder with the given arguments and returns its standard output. The configuration
// is listed first (which starts nothing) and each setting that could start a program is
// overridden for the run.
Result<std::string> gitOutput(const Context& ctx, const std::string& folder,
                              const std::vector<std::string>& args);

// The folder's path inside its repository with a final "/" (empty at the top). Fails when the
// folder is not in a Git working tree or Git is missing.
Result<std::string> gitPrefix(const Context& ctx, const std::string& folder);

// The environment Git runs with: ours without any GIT_* variable (which could point it at another
// repository, configuration, pager, editor or credential helper), plus fixed settings.
std::vector<std::string> gitEnvironment();

// Splits NUL-separated output; empty pieces are dropped.
std::vector<std::string_view> SplitNul(std::string_view output);

// A full object id as Git prints it: 40 or 64 lower-case hexadecimal digits.
bool IsObjectId(std::string_view id);

}  // namespace tavix::project
