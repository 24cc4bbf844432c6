// Operating-system error numbers as the short lower-case texts shown to users.
#pragma once

#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace tavix::platform {

// The system's description of an error number, starting lower-case ("no such file or directory").
std::string ErrnoText(int code);

// "<op> <path>: <reason>" carrying a PathError with the matching kind.
Error ErrnoPathError(std::string_view op, const std::string& path, int code);

}  // namespace tavix::platform
