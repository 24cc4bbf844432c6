// Operating-system error numbers as user-facing texts.
#include "internal/platform/errno_text.h"

#include <cerrno>
#include <cstring>
#include <memory>

#include "internal/platform/file.h"

namespace tavix::platform {
namespace {

// Maps error numbers onto the kinds that IsNotExist, IsExist and the like test; EACCES and EPERM
// both count as permission errors, and any number not listed is kOther.
PathError::Kind KindOf(int code) {
  switch (code) {
    case ENOENT: return PathError::Kind::kNotExist;
    case EEXIST: return PathError::Kind::kExist;
    case EACCES:
    case EPERM: return PathError::Kind::kPermission;
    case ENOTDIR: return PathError::Kind::kNotDir;
    case EISDIR: return PathError::Kind::kIsDir;
    case EAGAIN: return PathError::Kind::kWouldBlock;
    default: return PathError::Kind::kOther;
  }
}

}  // namespace

std::string ErrnoText(int code) {
  char buffer[256];
  // GNU strerror_r returns the text, which may or may not live in buffer.
  std::string text = strerror_r(code, buffer, sizeof buffer);
  // Only the first letter is lowered, and only when the second is not a capital, so "No such file
  // or directory" starts lower-case while a text opening with two capitals, as an acronym does,
  // stays as it is.
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' &&
      !(text.size() > 1 && text[1] >= 'A' && text[1] <= 'Z')) {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

// The message and the attached PathError carry the same op and path; otherPath stays empty here.
Error ErrnoPathError(std::string_view op, const std::string& path, int code) {
  auto detail = std::make_shared<PathError>();
  detail->op = std::string(op);
  detail->path = path;
  detail->kind = KindOf(code);
  detail->code = code;
  std::string message(op);
  message += ' ';
  message += path;
  message += ": ";
  message += ErrnoText(code);
  return Error(std::move(message), std::move(detail));
}

}  // namespace tavix::platform
