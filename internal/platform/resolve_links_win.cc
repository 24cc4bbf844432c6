// Resolving the links in a path on Windows: the system's final name of the file it leads to.
#include "internal/platform/resolve_links.h"
#include "internal/platform/sys_win.h"

namespace tavix::platform {

Result<std::string> ResolveLinks(const std::string& path) {
  sys::Handle opened(::CreateFileW(sys::SystemPath(path).c_str(), 0,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!opened.valid()) return sys::PathErr("lstat", path, ::GetLastError());
  std::wstring buffer(32768, L'\0');
  DWORD n = ::GetFinalPathNameByHandleW(opened.get(), buffer.data(),
                                        static_cast<DWORD>(buffer.size()),
                                        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (n == 0 || n >= buffer.size()) return sys::PathErr("lstat", path, ::GetLastError());
  buffer.resize(n);
  return sys::SlashPath(buffer);
}

}  // namespace tavix::platform
