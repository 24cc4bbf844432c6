// The entry point of the window module.
#include "internal/platform/window/gui_module.h"

extern "C" __attribute__((visibility("default"))) const tavix::platform::GuiApi* tavix_gui_api() {
  static const tavix::platform::GuiApi api{&tavix::platform::GtkRunWebWindow,
                                           &tavix::platform::GtkChooseFolderDialog};
  return &api;
}
