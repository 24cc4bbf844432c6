// The host side of the npm preparation: npm ci over a copy of the two npm files.
#include <chrono>

#include "cmd/tavix/prepare_npm_internal.h"
#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/platform/process.h"

namespace tavix::cli::detail {
namespace {

constexpr auto kInstallTimeout = std::chrono::minutes(15);
constexpr size_t kMaxInstallOutput = 65536;
// npm's complaint is at the end of what it printed.
constexpr size_t kShownOutput = 4096;

std::string_view lastBytes(std::string_view text, size_t count) {
  return text.size() > count ? text.substr(text.size() - count) : text;
}

}  // namespace

Status installLockedDependencies(const Context& ctx, const std::string& work) {
  auto npm = platform::LookPath("npm");
  if (!npm.ok()) {
    return Error("tavix prepare npm needs npm on PATH to install the locked dependencies");
  }
  platform::ProcessSpec spec;
  spec.program = *npm;
  // Scripts stay off: no package's install step runs on this machine.
  spec.args = {"ci", "--ignore-scripts", "--no-audit", "--no-fund", "--no-update-notifier",
               "--loglevel=error"};
  spec.dir = work;
  spec.env = platform::CurrentEnvironment();
  spec.stderrMode = platform::ProcessSpec::Stderr::kMerge;
  spec.outputCap = kMaxInstallOutput;
  spec.keepRunningOverCap = true;
  spec.timeout = kInstallTimeout;
  platform::ProcessResult result = TAVIX_TRY(platform::RunProcess(ctx, spec));
  if (auto ended = ctx.Err()) return *ended;
  if (result.timedOut) return Error("npm ci did not finish within 15 minutes");
  if (result.exitCode != 0) {
    return Errorf("npm ci could not install the locked dependencies:\n%s",
                  TrimSpace(lastBytes(result.output, kShownOutput)));
  }
  return OkStatus();
}

}  // namespace tavix::cli::detail
