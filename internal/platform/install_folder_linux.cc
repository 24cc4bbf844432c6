// Installation folders opened by handle, names looked up without following links.
#include "internal/platform/install_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "internal/platform/sys_linux.h"

namespace tavix::platform {

// Holds the folder's descriptor, opened with O_PATH, as the anchor for every *at call below;
// keeping it behind a pointer lets the header leave the system type undeclared.
struct InstallFolder::Handle {
  explicit Handle(sys::Fd fd) : fd(std::move(fd)) {}
  sys::Fd fd;
};

InstallFolder::InstallFolder(std::unique_ptr<Handle> handle, std::string path)
    : handle_(std::move(handle)), path_(std::move(path)) {}
InstallFolder::InstallFolder(InstallFolder&&) noexcept = default;
InstallFolder& InstallFolder::operator=(InstallFolder&&) noexcept = default;
InstallFolder::~InstallFolder() = default;

namespace {

// A single path element: resolved beneath a folder handle with O_NOFOLLOW, it can reach nothing
// but a direct entry of that folder.
bool SingleElement(std::string_view name) {
  // Besides separators, "." and "..", a NUL is refused because the name reaches the system through
  // c_str(), where "a\0/x" would be cut short to "a".
  return !name.empty() && name != "." && name != ".." &&
         name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

}  // namespace

Result<InstallFolder> InstallFolder::Open(const std::string& path) {
  // O_PATH gives a handle that can only anchor lookups, not read contents; without O_NOFOLLOW,
  // links along path are followed.
  int fd = sys::RetryEintr([&] { return ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); });
  if (fd < 0) return sys::PathErr("open", path, errno);
  return InstallFolder(std::make_unique<Handle>(sys::Fd(fd)), path);
}

// "." gives the bare name ("x", not "./x"); "/opt/app" and "/opt/app/" both give "/opt/app/x".
std::string InstallFolder::Join(std::string_view name) const {
  if (path_ == ".") return std::string(name);
  std::string joined = path_;
  if (joined.empty() || joined.back() != '/') joined += '/';
  joined += name;
  return joined;
}

Result<FileInfo> InstallFolder::Lstat(std::string_view name) const {
  std::string full = Join(name);
  // The full path is joined first so that even a refused name shows up in the error message.
  if (!SingleElement(name)) return sys::PathErr("lstat", full, EINVAL);
  struct stat st;
  if (::fstatat(handle_->fd.get(), std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return sys::PathErr("lstat", full, errno);
  }
  return sys::InfoFromStat(st, std::string(name));
}

Status InstallFolder::Mkdir(std::string_view name, uint32_t perm) const {
  std::string full = Join(name);
  if (!SingleElement(name)) return sys::PathErr("mkdir", full, EINVAL);
  // Permission bits are still reduced by the process umask; an existing name fails with EEXIST.
  if (::mkdirat(handle_->fd.get(), std::string(name).c_str(), perm) != 0) {
    return sys::PathErr("mkdir", full, errno);
  }
  return OkStatus();
}

Result<InstallFolder> InstallFolder::OpenFolder(std::string_view name) const {
  std::string full = Join(name);
  if (!SingleElement(name)) return sys::PathErr("open", full, EINVAL);
  int opened = sys::RetryEintr([&] {
    // O_NOFOLLOW plus O_DIRECTORY make a link or a non-folder entry fail instead of being opened.
    return ::openat(handle_->fd.get(), std::string(name).c_str(),
                    O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  });
  if (opened < 0) return sys::PathErr("open", full, errno);
  return InstallFolder(std::make_unique<Handle>(sys::Fd(opened)), std::move(full));
}

Result<File> InstallFolder::OpenFile(std::string_view name) const {
  std::string full = Join(name);
  if (!SingleElement(name)) return sys::PathErr("open", full, EINVAL);
  int opened = sys::RetryEintr([&] {
    // O_NONBLOCK keeps the open from waiting for a writer on a named pipe; O_NOCTTY keeps a
    // terminal from becoming the controlling one.
    return ::openat(handle_->fd.get(), std::string(name).c_str(),
                    O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  });
  if (opened < 0) return sys::PathErr("open", full, errno);
  return File::Adopt(opened, std::move(full));
}

}  // namespace tavix::platform
