// A modal error message box for programs without a window of their own.
#pragma once

#include <string>

namespace tavix::platform {

// Shows text in a modal error message box with the given caption, an error icon and a single OK
// button, owned by no window, and returns when the user closes it. Where no display can be
// opened, writes text as one line to standard error instead, so that the message is never lost.
void ShowErrorMessageBox(const std::string& caption, const std::string& text);

}  // namespace tavix::platform
