// The engine side of the npm preparation: a fresh labelled volume, filled by a short-lived
// container without network that only copies files in and fixes their owner and modes.
#include <chrono>

#include "cmd/tavix/prepare_npm_internal.h"
#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/project/verify/npm.h"

namespace tavix::cli::detail {
namespace {

using namespace std::chrono_literals;

constexpr auto kCreateTimeout = 30s;
constexpr auto kFillTimeout = 10min;
constexpr auto kCleanupTimeout = 8s;
// The test container runs as an unprivileged user: everything must be readable by all, and
// nothing writable but by root.
constexpr std::string_view kFixModes = "chown -R 0:0 /deps && chmod -R a+rX,go-w /deps";

std::string outputOf(const project::dockerRun& run) {
  return std::string(TrimSpace(run.output));
}

Status copyAndFixModes(const Context& ctx, const project::dockerEngine& engine,
                       const std::string& container, const std::string& modules) {
  // An absolute source is always a local path to docker cp; "/." copies what the folder holds.
  project::dockerRun copied = engine.command(ctx, {"cp", modules + "/.", container + ":/deps"});
  if (auto ended = ctx.Err()) return *ended;
  if (copied.error) {
    return Errorf("could not copy the dependencies into the volume: %s", outputOf(copied));
  }
  project::dockerRun fixed = engine.command(ctx, {"start", "--attach", container});
  if (auto ended = ctx.Err()) return *ended;
  if (fixed.error) {
    return Errorf("could not make the dependencies readable in the volume: %s", outputOf(fixed));
  }
  return OkStatus();
}

Status fillVolume(const Context& ctx, const project::dockerEngine& engine,
                  const std::string& imageId, const std::string& volume,
                  const std::string& modules) {
  std::string container = "tavix-npm-fill-" + TAVIX_TRY(project::randomVerificationToken());
  auto [create_ctx, cancel_create] = WithTimeout(ctx, kCreateTimeout);
  project::dockerRun created = engine.command(
      create_ctx,
      {"create", "--name", container, "--label", std::string(kFillLabel), "--pull", "never",
       "--network", "none", "--cap-drop", "ALL", "--cap-add", "CHOWN", "--cap-add",
       "DAC_OVERRIDE", "--cap-add", "FOWNER", "--security-opt", "no-new-privileges=true",
       "--log-driver", "none", "--entrypoint", "/bin/sh", "--mount",
       "type=volume,source=" + volume + ",target=/deps,volume-nocopy", imageId, "-c",
       std::string(kFixModes)});
  cancel_create();
  Status filled = OkStatus();
  if (auto ended = ctx.Err()) {
    filled = *ended;
  } else if (created.error) {
    filled = Errorf("could not create the container that fills the volume: %s", outputOf(created));
  } else {
    auto [fill_ctx, cancel_fill] = WithTimeout(ctx, kFillTimeout);
    filled = copyAndFixModes(fill_ctx, engine, container, modules);
    cancel_fill();
  }
  // The name is drawn at random for this run alone, so removing it touches nothing else; the
  // removal has its own limit, so a cancelled run still removes it.
  auto [cleanup_ctx, cancel_cleanup] = WithTimeout(Context::Background(), kCleanupTimeout);
  (void)engine.command(cleanup_ctx, {"rm", "-f", container});
  cancel_cleanup();
  return filled;
}

}  // namespace

Status fillNPMVolume(const Context& ctx, const project::dockerEngine& engine,
                     const std::string& imageId, const std::string& key,
                     const std::string& modules) {
  const std::string volume = std::string(project::kNPMVolumePrefix) + key;
  // The volume is replaced as a whole, so a half-filled one never stays behind.
  project::dockerRun removed = engine.command(ctx, {"volume", "rm", "-f", volume});
  if (auto ended = ctx.Err()) return *ended;
  if (removed.error) {
    return Errorf("could not replace the Docker volume %s (a running verification may use it): %s",
                  volume, outputOf(removed));
  }
  project::dockerRun created = engine.command(
      ctx, {"volume", "create", "--driver", "local", "--label",
            std::string(project::kNPMVolumeLabel) + "=" + key, volume});
  if (auto ended = ctx.Err()) return *ended;
  if (created.error) {
    return Errorf("could not create the Docker volume %s: %s", volume, outputOf(created));
  }
  Status filled = fillVolume(ctx, engine, imageId, volume, modules);
  if (!filled.ok()) {
    auto [cleanup_ctx, cancel_cleanup] = WithTimeout(Context::Background(), kCleanupTimeout);
    (void)engine.command(cleanup_ctx, {"volume", "rm", "-f", volume});
    cancel_cleanup();
  }
  return filled;
}

}  // namespace tavix::cli::detail
