// Installation folders opened by handle, names looked up without following links.
#include "internal/platform/install_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "internal/platform/errno_text.h"

namespace tavix::platform {
namespace {

// A single path element: resolving it beneath a folder handle with O_NOFOLLOW can never reach
// anything but a direct entry of that folder.
bool SingleElement(std::string_view name) {
  // The NUL check matters because c_str would cut the name at the NUL and resolve a different
  // name.
  return !name.empty() && name != "." && name != ".." &&
         name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

// A regular file has type 0, and a character device carries both device flags. Only the 0777 bits
// are kept. The modification time is in nanoseconds: 2 s and 5 ns give 2000000005.
FileInfo InfoFromStat(const struct stat& st, std::string_view name) {
  FileInfo info;
  info.name = std::string(name);
  switch (st.st_mode & S_IFMT) {
    case S_IFREG: info.type = 0; break;
    case S_IFDIR: info.type = kTypeDir; break;
    case S_IFLNK: info.type = kTypeSymlink; break;
    case S_IFIFO: info.type = kTypeNamedPipe; break;
    case S_IFSOCK: info.type = kTypeSocket; break;
    case S_IFBLK: info.type = kTypeDevice; break;
    case S_IFCHR: info.type = kTypeDevice | kTypeCharDevice; break;
    default: info.type = kTypeIrregular; break;
  }
  info.perm = st.st_mode & 0777;
  info.size = st.st_size;
  info.mod_time_ns = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
  info.volume = st.st_dev;
  info.file_index = st.st_ino;
  return info;
}

std::string LastElement(const std::string& path) {
  size_t slash = path.find_last_of('/');
  // "a/b" gives "b", a name with no slash is returned whole, and "a/" gives "".
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Negative means no descriptor. Setting -1 after closing makes a second call, as in move
// assignment followed by the destructor, do nothing.
void CloseHandle(intptr_t& handle) {
  if (handle >= 0) ::close(static_cast<int>(handle));
  handle = -1;
}

}  // namespace

// The source is left at -1, so its destructor closes nothing.
InstalledFile::InstalledFile(InstalledFile&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), path_(std::move(other.path_)) {}

InstalledFile& InstalledFile::operator=(InstalledFile&& other) noexcept {
  // Without this guard, a self-move would close the descriptor and then take it over.
  if (this != &other) {
    CloseHandle(handle_);
    handle_ = std::exchange(other.handle_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

InstalledFile::~InstalledFile() { CloseHandle(handle_); }

// Retries after EINTR. It returns 0 at end of file and may return fewer than size bytes.
Result<size_t> InstalledFile::Read(char* buffer, size_t size) {
  for (;;) {
    ssize_t n = ::read(static_cast<int>(handle_), buffer, size);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return ErrnoPathError("read", path_, errno);
  }
}

Result<FileInfo> InstalledFile::Stat() const {
  struct stat st;
  if (::fstat(static_cast<int>(handle_), &st) != 0) return ErrnoPathError("stat", path_, errno);
  return InfoFromStat(st, LastElement(path_));
}

Result<InstallFolder> InstallFolder::Open(const std::string& path) {
  // O_PATH gives a handle that is used only as the base for the *at calls. The path itself may
  // pass through links, unlike the names opened beneath it.
  int fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return ErrnoPathError("open", path, errno);
  return InstallFolder(fd, path);
}

InstallFolder::InstallFolder(InstallFolder&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), path_(std::move(other.path_)) {}

InstallFolder& InstallFolder::operator=(InstallFolder&& other) noexcept {
  if (this != &other) {
    CloseHandle(handle_);
    handle_ = std::exchange(other.handle_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

InstallFolder::~InstallFolder() { CloseHandle(handle_); }

// Joined names only label errors and the handles opened beneath this folder. A folder of "." gives
// the bare name, and a slash is added only when one is missing.
std::string InstallFolder::Join(std::string_view name) const {
  if (path_ == ".") return std::string(name);
  std::string joined = path_;
  if (joined.empty() || joined.back() != '/') joined += '/';
  joined += name;
  return joined;
}

Result<FileInfo> InstallFolder::Lstat(std::string_view name) const {
  // The full name is built before the check, so even a refused name is reported with its folder.
  std::string full = Join(name);
  if (!SingleElement(name)) return ErrnoPathError("lstat", full, EINVAL);
  struct stat st;
  if (::fstatat(static_cast<int>(handle_), std::string(name).c_str(), &st,
                AT_SYMLINK_NOFOLLOW) != 0) {
    return ErrnoPathError("lstat", full, errno);
  }
  return InfoFromStat(st, name);
}

Status InstallFolder::Mkdir(std::string_view name, uint32_t perm) const {
  std::string full = Join(name);
  if (!SingleElement(name)) return ErrnoPathError("mkdir", full, EINVAL);
  // As with mkdir, the process umask still narrows perm.
  if (::mkdirat(static_cast<int>(handle_), std::string(name).c_str(), perm) != 0) {
    return ErrnoPathError("mkdir", full, errno);
  }
  return OkStatus();
}

Result<InstallFolder> InstallFolder::OpenFolder(std::string_view name) const {
  std::string full = Join(name);
  if (!SingleElement(name)) return ErrnoPathError("open", full, EINVAL);
  // With O_NOFOLLOW and O_PATH, a link at the name is opened as the link itself, so it fails the
  // O_DIRECTORY check instead of leading elsewhere.
  int fd = ::openat(static_cast<int>(handle_), std::string(name).c_str(),
                    O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return ErrnoPathError("open", full, errno);
  return InstallFolder(fd, std::move(full));
}

Result<InstalledFile> InstallFolder::OpenFile(std::string_view name) const {
  std::string full = Join(name);
  if (!SingleElement(name)) return ErrnoPathError("open", full, EINVAL);
  // O_NONBLOCK keeps a named pipe from stalling the open until a writer comes, O_NOCTTY keeps a
  // terminal from becoming the controlling one, and O_NOFOLLOW fails on a link.
  int fd = ::openat(static_cast<int>(handle_), std::string(name).c_str(),
                    O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return ErrnoPathError("open", full, errno);
  return InstalledFile(fd, std::move(full));
}

}  // namespace tavix::platform
