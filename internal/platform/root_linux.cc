// The project root handle on Linux: every name is resolved by the kernel beneath one open folder
// (openat2 with RESOLVE_BENEATH), so neither "..", an absolute link nor a link leading outside can
// take a lookup out of it.
#include "internal/platform/root.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <optional>
#include <vector>

#include "internal/platform/sys_linux.h"

namespace tavix::platform {

namespace {

using sys::Fd;

constexpr uint64_t kBeneath = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;

uint64_t ResolveFlags(Root::Links links) {
  return links == Root::Links::kNone ? kBeneath | RESOLVE_NO_SYMLINKS : kBeneath;
}

int Openat2(int dirfd, const char* name, uint64_t flags, mode_t mode, uint64_t resolve) {
  struct open_how how = {};
  how.flags = flags;
  how.mode = mode;
  how.resolve = resolve;
  for (int attempt = 0;; ++attempt) {
    long fd = ::syscall(SYS_openat2, dirfd, name, &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    // EAGAIN: a rename elsewhere raced with the resolution; the kernel asks for a retry.
    if (errno == EINTR || (errno == EAGAIN && attempt < 64)) continue;
    return -1;
  }
}

// Checks a name before any resolution. Returns the error to report, if any.
std::optional<Error> CheckName(std::string_view op, std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return sys::PathErr(op, name, EINVAL);
  if (name.empty()) return sys::PathErr(op, name, ENOENT);
  if (name.front() == '/') return sys::EscapeErr(op, name);
  return std::nullopt;
}

// A failed resolution: EXDEV is how the kernel reports a lookup that would leave the folder.
Error ResolveErr(std::string_view op, std::string_view name, int code) {
  if (code == EXDEV) return sys::EscapeErr(op, name);
  return sys::PathErr(op, name, code);
}

std::string_view TrimTrailingSlashes(std::string_view name) {
  while (name.size() > 1 && name.back() == '/') name.remove_suffix(1);
  return name;
}

// The directory holding a name's last element, opened beneath the root, and that element.
struct Parent {
  Fd owned;      // empty when the parent is the root itself
  int fd = -1;   // the descriptor to resolve the last element against
  std::string last;
};

Result<Parent> OpenParent(int root_fd, std::string_view op, std::string_view name,
                          Root::Links links) {
  auto [dir, last] = sys::SplitParent(TrimTrailingSlashes(name));
  Parent parent;
  parent.last = std::move(last);
  if (dir.empty()) {
    parent.fd = root_fd;
    return parent;
  }
  int fd = Openat2(root_fd, dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0, ResolveFlags(links));
  if (fd < 0) return ResolveErr(op, name, errno);
  parent.owned.Reset(fd);
  parent.fd = fd;
  return parent;
}

// The parent of a name that is to be created, changed or removed; its last element must be a
// plain name.
Result<Parent> OpenParentForChange(int root_fd, std::string_view op, std::string_view name,
                                   Root::Links links) {
  if (auto err = CheckName(op, name)) return *err;
  auto parent = OpenParent(root_fd, op, name, links);
  if (!parent.ok()) return parent.error();
  if (parent->last == "." || parent->last == "..") return sys::PathErr(op, name, EINVAL);
  return parent;
}

std::string JoinWalkPath(const std::string& dir, const std::string& name) {
  if (dir == ".") return name;
  if (!dir.empty() && dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

}  // namespace

Result<std::unique_ptr<Root>> Root::Open(const std::string& absolute_path) {
  if (absolute_path.find('\0') != std::string::npos) {
    return sys::PathErr("open", absolute_path, EINVAL);
  }
  if (absolute_path.empty() || absolute_path.front() != '/') {
    return sys::PathErrText("open", absolute_path, "not an absolute path");
  }
  int fd = sys::RetryEintr([&] {
    return ::open(absolute_path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  });
  if (fd < 0) return sys::PathErr("open", absolute_path, errno);
  return std::unique_ptr<Root>(new Root(fd, absolute_path));
}

Root::~Root() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

Result<File> Root::OpenRead(std::string_view name, Links links) const {
  if (auto err = CheckName("open", name)) return *err;
  const std::string path(name);
  // O_NONBLOCK keeps the open itself from waiting for a writer of a named pipe or a device.
  int fd = Openat2(static_cast<int>(handle_), path.c_str(),
                   O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0, ResolveFlags(links));
  if (fd < 0) return ResolveErr("open", name, errno);
  Fd owned(fd);
  struct stat st;
  if (::fstat(fd, &st) != 0) return sys::PathErr("open", name, errno);
  if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
      return sys::PathErr("open", name, errno);
    }
  }
  // Anything else stays non-blocking, so that reading it never waits either.
  return File::Adopt(owned.Release(), path);
}

Result<FileInfo> Root::Lstat(std::string_view name, Links links) const {
  if (auto err = CheckName("lstat", name)) return *err;
  const int root_fd = static_cast<int>(handle_);
  std::string_view trimmed = TrimTrailingSlashes(name);
  auto [dir, last] = sys::SplitParent(trimmed);
  const bool plain_last = last != "." && last != ".." && trimmed.size() == name.size();
  if (!plain_last) {
    // "a/..", "." or "dir/": nothing to leave unfollowed; resolve the whole name beneath.
    const std::string path(name);
    int fd = Openat2(root_fd, path.c_str(), O_PATH | O_CLOEXEC, 0, ResolveFlags(links));
    if (fd < 0) return ResolveErr("lstat", name, errno);
    Fd owned(fd);
    struct stat st;
    if (::fstat(fd, &st) != 0) return sys::PathErr("lstat", name, errno);
    return sys::InfoFromStat(st, last);
  }
  auto parent = OpenParent(root_fd, "lstat", name, links);
  if (!parent.ok()) return parent.error();
  struct stat st;
  if (::fstatat(parent->fd, parent->last.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return sys::PathErr("lstat", name, errno);
  }
  return sys::InfoFromStat(st, parent->last);
}

Root::LookupFolder::~LookupFolder() { Reset(); }

void Root::LookupFolder::Reset() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = -1;
  root_ = nullptr;
  name_.clear();
}

Result<Root::OpenedFile> Root::OpenRegular(std::string_view name, LookupFolder* folder) const {
  if (auto err = CheckName("open", name)) return *err;
  auto [dir, last] = sys::SplitParent(name);
  for (std::string_view rest = name;;) {
    size_t slash = rest.find('/');
    std::string_view element = rest.substr(0, slash);
    if (element.empty() || element == "." || element == "..") {
      return sys::PathErr("open", name, EINVAL);
    }
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  const int root_fd = static_cast<int>(handle_);
  const uint64_t no_links = kBeneath | RESOLVE_NO_SYMLINKS;
  LookupFolder local;
  if (folder == nullptr) folder = &local;
  const std::string path(name);
  // A kept folder may have been moved or replaced since; a second try looks it up afresh.
  for (int attempt = 0;; ++attempt) {
    const bool kept = !dir.empty() && folder->handle_ >= 0 && folder->root_ == this &&
                      folder->name_ == dir;
    int dir_fd = root_fd;
    if (!dir.empty()) {
      if (!kept) {
        folder->Reset();
        int fd = Openat2(root_fd, dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0, no_links);
        if (fd < 0) return ResolveErr("open", name, errno);
        folder->handle_ = fd;
        folder->root_ = this;
        folder->name_ = dir;
      }
      dir_fd = static_cast<int>(folder->handle_);
    }
    const bool retry = kept && attempt == 0;
    struct stat looked;
    if (::fstatat(dir_fd, last.c_str(), &looked, AT_SYMLINK_NOFOLLOW) != 0) {
      if (retry) {
        folder->Reset();
        continue;
      }
      return sys::PathErr("lstat", name, errno);
    }
    if (!S_ISREG(looked.st_mode)) {
      if (retry) {
        folder->Reset();
        continue;
      }
      return sys::PathErrText("open", name, "not a regular file");
    }
    // Resolved from the root again, so that the kept folder decides nothing about what is
    // opened. O_NONBLOCK is for a name replaced by a named pipe or a device since the lookup: the
    // open must not wait for it, and the check below refuses it. On a regular file the flag
    // changes nothing, so it is left set.
    int fd = Openat2(root_fd, path.c_str(),
                     O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC, 0, no_links);
    if (fd < 0) return ResolveErr("open", name, errno);
    Fd owned(fd);
    struct stat st;
    if (::fstat(fd, &st) != 0) return sys::PathErr("open", name, errno);
    if (!S_ISREG(st.st_mode) || st.st_dev != looked.st_dev || st.st_ino != looked.st_ino) {
      if (retry) {
        folder->Reset();
        continue;
      }
      return sys::PathErrText("open", name, "replaced while opened");
    }
    return OpenedFile{File::Adopt(owned.Release(), path), sys::InfoFromStat(st, last)};
  }
}

Result<File> Root::CreateExclusive(std::string_view name, uint32_t perm, Links links) const {
  auto parent = OpenParentForChange(static_cast<int>(handle_), "open", name, links);
  if (!parent.ok()) return parent.error();
  int fd = sys::RetryEintr([&] {
    return ::openat(parent->fd, parent->last.c_str(),
                    O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, perm & 0777);
  });
  if (fd < 0) return sys::PathErr("open", name, errno);
  return File::Adopt(fd, std::string(name));
}

Status Root::Link(std::string_view existing, std::string_view new_name, Links links) const {
  const int root_fd = static_cast<int>(handle_);
  auto from = OpenParentForChange(root_fd, "link", existing, links);
  if (!from.ok()) return from.error();
  auto to = OpenParentForChange(root_fd, "link", new_name, links);
  if (!to.ok()) return to.error();
  // Flags 0: a link as the existing name is linked itself, never its target.
  if (::linkat(from->fd, from->last.c_str(), to->fd, to->last.c_str(), 0) != 0) {
    return sys::LinkErr("link", existing, new_name, errno);
  }
  return OkStatus();
}

Status Root::Rename(std::string_view from, std::string_view to, Links links) const {
  const int root_fd = static_cast<int>(handle_);
  auto src = OpenParentForChange(root_fd, "rename", from, links);
  if (!src.ok()) return src.error();
  auto dst = OpenParentForChange(root_fd, "rename", to, links);
  if (!dst.ok()) return dst.error();
  if (::renameat(src->fd, src->last.c_str(), dst->fd, dst->last.c_str()) != 0) {
    return sys::LinkErr("rename", from, to, errno);
  }
  return OkStatus();
}

Status Root::Remove(std::string_view name, Links links) const {
  auto parent = OpenParentForChange(static_cast<int>(handle_), "remove", name, links);
  if (!parent.ok()) return parent.error();
  if (::unlinkat(parent->fd, parent->last.c_str(), 0) == 0) return OkStatus();
  int unlink_errno = errno;
  if (::unlinkat(parent->fd, parent->last.c_str(), AT_REMOVEDIR) == 0) return OkStatus();
  int rmdir_errno = errno;
  // Report what the entry really is: rmdir's error unless the entry is not a directory.
  return sys::PathErr("remove", name, rmdir_errno == ENOTDIR ? unlink_errno : rmdir_errno);
}

Status Root::Mkdir(std::string_view name, uint32_t perm) const {
  auto parent = OpenParentForChange(static_cast<int>(handle_), "mkdir", name, Links::kInside);
  if (!parent.ok()) return parent.error();
  if (::mkdirat(parent->fd, parent->last.c_str(), perm & 0777) != 0) {
    return sys::PathErr("mkdir", name, errno);
  }
  return OkStatus();
}

Status Root::SyncDir(std::string_view name, Links links) const {
  if (auto err = CheckName("sync", name)) return *err;
  const std::string path(name);
  int fd = Openat2(static_cast<int>(handle_), path.c_str(),
                   O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0, ResolveFlags(links));
  if (fd < 0) return ResolveErr("sync", name, errno);
  Fd owned(fd);
  if (sys::RetryEintr([&] { return ::fsync(fd); }) != 0) return sys::PathErr("sync", name, errno);
  return OkStatus();
}

Status Root::Walk(std::string_view dir, const WalkFn& fn, const WalkErrorFn& on_error) const {
  auto top = Lstat(dir);
  if (!top.ok()) return top.error();
  const std::string top_path(dir);
  DirEntry top_entry{top->name, top->type};
  WalkAction action = fn(top_path, top_entry);
  if (action != WalkAction::kContinue || !top->IsDir()) return OkStatus();

  auto report = [&](const std::string& path, const Error& err) -> Status {
    if (on_error) return on_error(path, err);
    return err;
  };

  // The start folder may be reached through links that stay inside; below it nothing is followed.
  int top_fd = Openat2(static_cast<int>(handle_), top_path.c_str(),
                       O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0, kBeneath);
  if (top_fd < 0) return report(top_path, ResolveErr("open", dir, errno));
  Fd top_owned(top_fd);

  bool stopped = false;
  // Lists one directory (given relative to the start folder) and visits its entries in order.
  std::function<Status(const std::string&, const std::string&)> visit =
      [&](const std::string& rel, const std::string& path) -> Status {
    int fd = rel.empty()
                 ? ::fcntl(top_fd, F_DUPFD_CLOEXEC, 0)
                 : Openat2(top_fd, rel.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0,
                           kBeneath | RESOLVE_NO_SYMLINKS);
    if (fd < 0) return report(path, ResolveErr("open", path, errno));
    File listing = File::Adopt(fd, path);
    auto entries = listing.ReadDir(0);
    listing = File();  // close before descending, so deep trees do not hold a descriptor per level
    if (!entries.ok()) return report(path, entries.error());
    std::sort(entries->begin(), entries->end(),
              [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    for (const DirEntry& entry : *entries) {
      std::string child_path = JoinWalkPath(path, entry.name);
      WalkAction child = fn(child_path, entry);
      if (child == WalkAction::kStop) {
        stopped = true;
        return OkStatus();
      }
      if (child == WalkAction::kSkipDir || !entry.IsDir()) continue;
      TAVIX_RETURN_IF_ERROR(visit(rel.empty() ? entry.name : rel + "/" + entry.name, child_path));
      if (stopped) return OkStatus();
    }
    return OkStatus();
  };
  return visit("", top_path);
}

Result<std::string> Root::Canonical() const {
  struct stat opened;
  if (::fstat(static_cast<int>(handle_), &opened) != 0) return sys::PathErr("stat", path_, errno);
  // The path as it resolves now, when it still leads to the opened folder.
  if (char* resolved = ::realpath(path_.c_str(), nullptr)) {
    std::string out(resolved);
    ::free(resolved);
    struct stat now;
    if (::stat(out.c_str(), &now) == 0 && now.st_dev == opened.st_dev &&
        now.st_ino == opened.st_ino) {
      return out;
    }
  }
  // Otherwise (the folder was moved) the kernel's name for the open folder.
  std::string link = "/proc/self/fd/" + std::to_string(handle_);
  char buf[PATH_MAX + 1];
  ssize_t n = ::readlink(link.c_str(), buf, PATH_MAX);
  if (n < 0) return sys::PathErr("realpath", path_, errno);
  std::string out(buf, static_cast<size_t>(n));
  struct stat now;
  if (out.empty() || out.front() != '/' || ::stat(out.c_str(), &now) != 0 ||
      now.st_dev != opened.st_dev || now.st_ino != opened.st_ino) {
    return sys::PathErr("realpath", path_, ENOENT);
  }
  return out;
}

}  // namespace tavix::platform
