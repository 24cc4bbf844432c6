// Loads the window module from the bytes embedded in the program: through an anonymous memory
// file, so what runs is exactly what was built into (and checked with) the executable, and
// nothing is written to disk.
#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "internal/base/format.h"
#include "internal/platform/window/gui_module.h"
#include "internal/platform/window/shell_services.h"

extern "C" const char tavix_gui_module_start[];
extern "C" const char tavix_gui_module_end[];

namespace tavix::platform {
namespace {

// Switches of the toolkit and the web engine, read from the environment by the window's process
// as the toolkit starts and by the engine's processes, which inherit it. They are set only on the
// way to the window, before the module and its libraries load, while the program still runs on
// one thread (no other thread can read the environment as it changes); the folder picker of the
// browser shell, called on a request thread, leaves the environment alone. A value the user set
// is kept.
void ChooseSoftwareDrawing() {
  // The window draws nothing through GL: without this the toolkit sets up a GLX screen as it
  // starts, to pick GL-capable visuals. (The engine still opens an EGL display of its own in its
  // processes and cannot run without one, so the GL driver loads either way; the GLX screen and
  // its memory are what this saves.)
  ::setenv("GDK_GL", "disable", 0);
  // The page is painted in software (hardware acceleration is off) and handed to the window in
  // shared memory. The DMA-BUF renderer, which the engine would otherwise prepare at start in
  // the window's process and the web process (GL contexts, buffer formats), never draws a frame.
  ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
}

Result<const GuiApi*> LoadGui() {
  int fd = memfd_create("tavix-gui", MFD_CLOEXEC);
  if (fd < 0) return Errorf("could not load the window module: %s", std::strerror(errno));
  const char* data = tavix_gui_module_start;
  size_t left = static_cast<size_t>(tavix_gui_module_end - tavix_gui_module_start);
  while (left > 0) {
    ssize_t n = write(fd, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int saved = errno;
      close(fd);
      return Errorf("could not load the window module: %s", std::strerror(saved));
    }
    data += n;
    left -= static_cast<size_t>(n);
  }
  std::string path = "/proc/self/fd/" + std::to_string(fd);
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  close(fd);  // the mapping keeps the module alive
  if (!module) return Errorf("could not load the window module: %s", dlerror());
  auto entry = reinterpret_cast<const GuiApi* (*)()>(dlsym(module, "tavix_gui_api"));
  if (!entry) return Error("could not load the window module: no entry point");
  return entry();
}

// Loaded once, on first use; never unloaded (the toolkit keeps threads and state of its own).
Result<const GuiApi*> Gui() {
  static std::once_flag once;
  static Result<const GuiApi*>* loaded = nullptr;
  std::call_once(once, [] { loaded = new Result<const GuiApi*>(LoadGui()); });
  return *loaded;
}

}  // namespace

bool EmbeddedWebViewAvailable() { return true; }

Status RunWebWindow(const WebWindowSettings& settings, const ShellHost& host) {
  ChooseSoftwareDrawing();
  const GuiApi* api = TAVIX_TRY(Gui());
  return api->run_web_window(settings, host);
}

Result<std::string> ChooseFolderDialog(const std::string& start_folder, const std::string& title) {
  const GuiApi* api = TAVIX_TRY(Gui());
  return api->choose_folder(start_folder, title);
}

}  // namespace tavix::platform
