// Services of the desktop session: the default browser and the native folder picker.
#pragma once

#include <string>

#include "internal/base/result.h"

namespace tavix::platform {

// Opens a URL in the user's default browser without waiting for it.
Status OpenUrl(const std::string& url);

// Opens a page of ours in a window of its own: on Windows an app window of the system's browser
// (Edge), else a window of the default browser; elsewhere the default browser.
Status OpenAppWindow(const std::string& url);

// Shows the native folder picker. Returns the chosen absolute path, or an empty string when the
// user cancels. Runs the dialog on the toolkit's main thread and blocks the caller until it closes.
Result<std::string> ChooseFolderDialog(const std::string& start_folder, const std::string& title);

}  // namespace tavix::platform
