// The folder picker of builds without a desktop toolkit.
#include "internal/platform/shell_services.h"

namespace tavix::platform {

Result<std::string> ChooseFolderDialog(const std::string& start_folder, const std::string& title) {
  return Error("no display is available for the folder picker");
}

}  // namespace tavix::platform
