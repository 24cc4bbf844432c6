// The error message box of builds without a toolkit: standard error.
#include <unistd.h>

#include "internal/platform/sys_linux.h"
#include "internal/platform/message_box.h"

namespace tavix::platform {

void ShowErrorMessageBox(const std::string& caption, const std::string& text) {
  sys::WriteFully(STDERR_FILENO, text + "\n");
}

}  // namespace tavix::platform
