// Launching the verified application and passing its exit code on.
#include "cmd/tavix-launcher/launch.h"

#include <memory>

#include "internal/base/format.h"
#include "internal/platform/fs.h"
#include "internal/platform/message_box.h"
#include "internal/platform/process.h"
#include "internal/platform/resolve_links.h"
#include "internal/platform/verified_exec.h"
#include "internal/release/install_spec.h"

namespace tavix::launcher {
namespace {

// Test builds stop here when TAVIX_FAULT_POINT names the step, so that a test can change the
// installation between the check and the start.
void faultPoint(std::string_view name) {
#if TAVIX_FAULT_POINTS
  // Read once on first use and kept for the whole process. A step stops only when the variable
  // names it exactly, so an unset variable or any other value lets every step pass.
  static const std::string selected = platform::GetEnv("TAVIX_FAULT_POINT");
  if (selected == name) platform::StopUntilContinued();
#else
  (void)name;
#endif
}

}  // namespace

Status launch(const std::vector<std::string>& args) {
  // Links are resolved so that the installation is looked for beside the launcher's real file. A
  // launcher started through a link in another folder still finds it.
  std::string self = TAVIX_TRY(platform::ExecutablePath());
  self = TAVIX_TRY(platform::ResolveLinks(self));
  Result<release::VerifiedExecutable> executable =
      release::OpenManagedExecutable(release::kDesktopProduct, self);
  if (!executable.ok()) {
    // Any failure to find or verify the installation gets this prefix. A failure to start the
    // verified file, in runExecutable, does not.
    return Errorf("open the installed Tavix application: %w", executable.error());
  }
  // The pause falls after verification and before the start. A test rewrites the application at
  // this point to show that the opened, checked file is what runs.
  faultPoint("application-verified");
  return runExecutable(*executable, args);
}

Status runExecutable(const release::VerifiedExecutable& executable,
                     const std::vector<std::string>& args) {
  // A start failure leaves through TAVIX_TRY without a ChildExitCode, so finishLaunch shows it and
  // exits with 1.
  platform::ChildEnd end = TAVIX_TRY(platform::RunOpenExecutable(executable.file, args));
  if (!end.signaled && end.exitCode == 0) return OkStatus();
  auto detail = std::make_shared<ChildExitCode>();
  // A signal gives -1, which reads as 255 when it becomes a POSIX exit status.
  detail->code = end.signaled ? -1 : end.exitCode;
  std::string message =
      end.signaled ? Format("signal: %d", end.signal) : Format("exit status %d", end.exitCode);
  return Error(std::move(message), std::move(detail));
}

void showLaunchError(const std::string& message) {
  platform::ShowErrorMessageBox(kCaption, message);
}

int finishLaunch(const Status& result) {
  if (result.ok()) return 0;
  // The child's own code is passed on silently. Only the launcher's own failures are shown to the
  // user.
  if (auto* exit = As<ChildExitCode>(result.error())) return exit->code;
  showLaunchError(result.error().Message());
  return 1;
}

}  // namespace tavix::launcher
