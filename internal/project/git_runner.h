// The one way Git is run: read-only, bounded in time and output, in an environment that cannot
// point it at another repository, prompt, or start a pager, and with every program that the
// folder's configuration names (filters, diff drivers, monitor, hooks, helpers) turned off.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/result.h"

namespace tavix::project {

inline constexpr size_t kMaxGitOutputBytes = 524288;
inline constexpr auto kGitTimeout = std::chrono::seconds(8);

// Runs git -C folder with the given arguments and returns its standard output. The configuration
// is listed first (which starts nothing) and each setting that could start a program is
// overridden for the run. Within a GitOperation on the same folder and thread, the listing is
// made once, before the first run, and serves the later runs.
Result<std::string> gitOutput(const Context& ctx, const std::string& folder,
                              const std::vector<std::string>& args);

// One operation's Git runs on one folder (a scan, a list of changes, a review): while it lives,
// runs on this thread for that folder list the configuration only once. It is never kept
// between operations, so the next operation sees a changed configuration. Operations may nest;
// the innermost one for a folder serves.
class GitOperation {
 public:
  explicit GitOperation(std::string folder);
  ~GitOperation();
  GitOperation(const GitOperation&) = delete;
  GitOperation& operator=(const GitOperation&) = delete;

 private:
  friend struct GitOperationAccess;
  std::string folder_;
  bool listed_ = false;
  std::vector<std::pair<std::string, std::string>> overrides_;
  GitOperation* outer_;
};

// One gitOutput run started beside the caller's next runs, for a run whose arguments need no
// earlier output: its process runs while the caller runs others. The configuration is listed (or
// taken from the caller's GitOperation) on the calling thread before the run starts, so a failure
// there is returned by Start, just as the caller's next run on the folder would have met it first.
// Dropping the run unwaited cancels it and waits for its process to end.
class GitRunAside {
 public:
  static Result<std::unique_ptr<GitRunAside>> Start(const Context& ctx, const std::string& folder,
                                                    const std::vector<std::string>& args);
  ~GitRunAside();
  GitRunAside(const GitRunAside&) = delete;
  GitRunAside& operator=(const GitRunAside&) = delete;

  // The run's output, as gitOutput would have returned it.
  Result<std::string> Wait();

 private:
  GitRunAside() = default;
  CancelFunc cancel_;
  std::thread thread_;
  std::optional<Result<std::string>> output_;
};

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
