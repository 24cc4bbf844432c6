// Opening a URL in the user's default browser through the desktop's opener, without a shell.
#include "internal/platform/shell_services.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/platform/sys_linux.h"
#include "internal/platform/process.h"

namespace tavix::platform {

namespace {

// Only web addresses reach the opener: anything else (a file, a custom scheme, an option-like
// text) could start an arbitrary handler.
bool IsWebUrl(const std::string& url) {
  std::string lower = ToLower(url);
  bool web = HasPrefix(lower, "http://") || HasPrefix(lower, "https://");
  if (!web) return false;
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7f) return false;
  }
  return true;
}

}  // namespace

Status OpenUrl(const std::string& url) {
  if (!IsWebUrl(url)) return Errorf("cannot open %q in the browser: only http and https addresses are opened", url);
  const std::string opener = TAVIX_TRY(LookPath("xdg-open"));
  int null_fd = sys::RetryEintr([] { return ::open("/dev/null", O_RDWR | O_CLOEXEC); });
  if (null_fd < 0) return sys::PathErr("open", "/dev/null", errno);
  sys::Fd dev_null(null_fd);

  sys::SpawnRequest request;
  request.path = opener;
  request.argv = {"xdg-open", url};
  request.env = CurrentEnvironment();
  request.stdinFd = request.stdoutFd = request.stderrFd = dev_null.get();
  request.newSession = true;  // the browser must not share our terminal or our fate
  auto pid = sys::Spawn(request);
  if (!pid.ok()) return pid.error();
  // The opener may run as long as the browser does; it is reaped in the background.
  pid_t child = *pid;
  std::thread([child] {
    int status = 0;
    sys::RetryEintr([&] { return ::waitpid(child, &status, 0); });
  }).detach();
  return OkStatus();
}

}  // namespace tavix::platform
