// Files outside the project on Linux: configuration folder, atomic writes, temporary folders and
// lock files.
#include "internal/platform/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <vector>

#include "internal/base/text.h"
#include "internal/platform/sys_linux.h"
#include "internal/platform/process.h"

namespace tavix::platform {

namespace {

using sys::Fd;

// Only a leading '/' counts as absolute. An empty string is treated as relative, so an unset
// variable falls back the same way a relative one does.
bool IsAbsolute(std::string_view path) { return !path.empty() && path.front() == '/'; }

// A path with no folder part, such as "token.json", is taken to live in ".".
std::string DirOf(const std::string& path) {
  auto [dir, base] = sys::SplitParent(path);
  return dir.empty() ? "." : dir;
}

// O_DIRECTORY makes the open fail with ENOTDIR for anything but a folder.
Result<Fd> OpenDirectory(const std::string& path, std::string_view op) {
  int fd = sys::RetryEintr(
      [&] { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (fd < 0) return sys::PathErr(op, path, errno);
  return Fd(fd);
}

// fsync on a folder descriptor flushes the folder's entries, which makes earlier creates and
// renames in it durable.
Status SyncDirFd(int fd, const std::string& path) {
  if (sys::RetryEintr([&] { return ::fsync(fd); }) != 0) return sys::PathErr("sync", path, errno);
  return OkStatus();
}

// Removes name inside the directory dir_fd and everything below it, never following a link.
// path is used for messages only.
Status RemoveAllAt(int dir_fd, const std::string& name, const std::string& path) {
  // Each round first unlinks the entry as a file, then tries to remove it as an empty folder, and
  // otherwise empties it and tries again.
  for (int attempt = 0; attempt < 8; ++attempt) {
    if (::unlinkat(dir_fd, name.c_str(), 0) == 0) return OkStatus();
    int unlink_errno = errno;
    if (unlink_errno == ENOENT) return OkStatus();
    // Unlinking a folder gives EISDIR on Linux, and POSIX also allows EPERM. Any other error is
    // final.
    if (unlink_errno != EISDIR && unlink_errno != EPERM) {
      return sys::PathErr("unlinkat", path, unlink_errno);
    }
    if (::unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) == 0) return OkStatus();
    int rmdir_errno = errno;
    if (rmdir_errno == ENOENT) return OkStatus();
    // ENOTDIR from the folder removal means the entry is not a folder, so the first error is the
    // one that describes the failure.
    if (rmdir_errno == ENOTDIR) return sys::PathErr("unlinkat", path, unlink_errno);
    // Both ENOTEMPTY and EEXIST mean a folder that still has entries.
    if (rmdir_errno != ENOTEMPTY && rmdir_errno != EEXIST) {
      return sys::PathErr("unlinkat", path, rmdir_errno);
    }
    // O_NOFOLLOW makes the open fail if the entry has become a link, so the walk never descends
    // into a link's target.
    int fd = sys::RetryEintr([&] {
      return ::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    });
    if (fd < 0) {
      if (errno == ENOENT) return OkStatus();
      return sys::PathErr("openat", path, errno);
    }
    // dir owns fd and closes it at the end of the round. The children are removed relative to fd,
    // not by full path.
    File dir = File::Adopt(fd, path);
    // A count of 0 lists every entry at once, so all names are known before any of them is
    // removed.
    auto entries = dir.ReadDir(0);
    if (!entries.ok()) return entries.error();
    for (const DirEntry& entry : *entries) {
      // The recursion is as deep as the tree. The path string grows only for the sake of messages.
      TAVIX_RETURN_IF_ERROR(RemoveAllAt(fd, entry.name, path + "/" + entry.name));
    }
    // Entries may have appeared meanwhile; the loop tries again a few times.
  }
  // After eight rounds the folder still had entries.
  return sys::PathErr("unlinkat", path, ENOTEMPTY);
}

}  // namespace

// A relative $XDG_CONFIG_HOME is ignored, just as an empty one is. $HOME is used without an
// absolute-path check.
Result<std::string> UserConfigDir() {
  std::string dir = GetEnv("XDG_CONFIG_HOME");
  if (IsAbsolute(dir)) return dir;
  std::string home = GetEnv("HOME");
  if (home.empty()) return Error("neither $XDG_CONFIG_HOME nor $HOME are defined");
  return home + "/.config";
}

Status MkdirAllPrivate(const std::string& path) {
  if (path.empty()) return sys::PathErr("mkdir", path, ENOENT);
  struct stat st;
  // stat follows links, so a link to a folder is accepted as that folder.
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return OkStatus();
    return sys::PathErr("mkdir", path, ENOTDIR);
  }
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  auto [parent, base] = sys::SplitParent(trimmed);
  // The recursion stops at "/" or at a bare name. The parent != trimmed test stops it from
  // recursing on a split that returns the same path.
  if (!parent.empty() && parent != "/" && parent != trimmed) {
    TAVIX_RETURN_IF_ERROR(MkdirAllPrivate(parent));
  }
  // Only folders made here get 0700. Existing folders keep their mode.
  if (::mkdir(trimmed.c_str(), 0700) != 0) {
    int code = errno;
    // Someone else may have made it in the meantime.
    if (::lstat(trimmed.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return OkStatus();
    // The error names the path as the caller gave it.
    return sys::PathErr("mkdir", path, code);
  }
  return OkStatus();
}

Status WriteFileAtomic(const std::string& path, std::string_view data, uint32_t perm,
                       std::string_view temp_prefix) {
  const std::string dir = DirOf(path);
  auto [unused, base] = sys::SplitParent(path);
  // A target whose name is empty, "." or ".." has no entry that a rename could replace.
  if (base.empty() || base == "." || base == "..") return sys::PathErr("open", path, EINVAL);
  // For "/x/token.json" the default prefix is ".token.json.tmp-". A '/' in the prefix would put
  // the temporary file outside dir.
  std::string prefix = temp_prefix.empty() ? "." + base + ".tmp-" : std::string(temp_prefix);
  if (prefix.find('/') != std::string::npos) return sys::PathErr("open", path, EINVAL);

  std::string temp;
  Fd fd;
  // O_EXCL with O_NOFOLLOW refuses existing names and links. A taken name is retried with a new
  // suffix up to 16 times, and any other error stops the loop.
  for (int attempt = 0; attempt < 16 && !fd.valid(); ++attempt) {
    auto suffix = TAVIX_TRY(sys::RandomSuffix());
    // dir "." gives the bare name, "/" gives "/" + name, and anything else gives dir + "/" + name,
    // for example "/x/.token.json.tmp-" plus the suffix.
    temp = (dir == "." ? "" : dir + (dir == "/" ? "" : "/")) + prefix + suffix;
    int opened = sys::RetryEintr([&] {
      return ::open(temp.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600);
    });
    if (opened >= 0) {
      fd.Reset(opened);
    } else if (errno != EEXIST) {
      return sys::PathErr("open", temp, errno);
    }
  }
  if (!fd.valid()) return sys::PathErr("open", temp, EEXIST);

  std::vector<Error> errors;
  // Each later step runs only if every earlier one succeeded. The close always runs, so the
  // descriptor is released on every path.
  if (int code = sys::WriteFully(fd.get(), data); code != 0) {
    errors.push_back(sys::PathErr("write", temp, code));
  }
  if (errors.empty() && ::fchmod(fd.get(), perm & 07777) != 0) {
    errors.push_back(sys::PathErr("chmod", temp, errno));
  }
  if (errors.empty() && sys::RetryEintr([&] { return ::fsync(fd.get()); }) != 0) {
    errors.push_back(sys::PathErr("sync", temp, errno));
  }
  // Release takes the descriptor out of fd, so it is closed exactly once, here. EINTR from close
  // is not counted as a failure.
  if (::close(fd.Release()) != 0 && errno != EINTR) {
    errors.push_back(sys::PathErr("close", temp, errno));
  }
  // rename swaps the target in one step, so readers see either the old content or the new, never a
  // partial file.
  if (errors.empty() && ::rename(temp.c_str(), path.c_str()) != 0) {
    errors.push_back(sys::LinkErr("rename", temp, path, errno));
  }
  // The temporary file is removed and every collected error is joined into one.
  if (!errors.empty()) {
    ::unlink(temp.c_str());
    return Join(std::move(errors));
  }
  // Syncing the folder makes the rename durable. Its error is returned even though the new content
  // is already in place.
  return SyncDirPath(dir);
}

Result<std::string> ReadFileLimited(const std::string& path, size_t limit) {
  // Non-blocking open: a named pipe at a configuration path must not hang the caller.
  int fd = sys::RetryEintr([&] {
    return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  });
  if (fd < 0) return sys::PathErr("open", path, errno);
  File file = File::Adopt(fd, path);
  // Stat on the descriptor checks the very file that will be read, not whatever the path names by
  // then.
  auto info = TAVIX_TRY(file.Stat());
  if (info.IsDir()) return sys::PathErr("read", path, EISDIR);
  if (!info.IsRegular()) return sys::PathErrText("read", path, "not a regular file");
  // The size is checked before any read. A 10-byte file with limit 9 fails with the "file too
  // large" text without being read.
  if (static_cast<uint64_t>(info.size) > limit) return sys::PathErr("read", path, EFBIG);
  int flags = ::fcntl(fd, F_GETFL);
  // Blocking mode is restored for the read itself, once the file is known to be regular.
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
    return sys::PathErr("open", path, errno);
  }
  auto data = TAVIX_TRY(file.ReadUpTo(limit));
  // ReadUpTo can return limit + 1 bytes, so a file that grew after the stat still fails here.
  if (data.size() > limit) return sys::PathErr("read", path, EFBIG);
  return data;
}

Status RemoveFile(const std::string& path) {
  // Unlink is tried first, then rmdir for folders. When rmdir reports ENOTDIR the path was not a
  // folder, so unlink's error is the one reported. A missing path gives ENOENT, and a non-empty
  // folder gives ENOTEMPTY.
  if (::unlink(path.c_str()) == 0) return OkStatus();
  int unlink_errno = errno;
  if (::rmdir(path.c_str()) == 0) return OkStatus();
  int rmdir_errno = errno;
  return sys::PathErr("remove", path, rmdir_errno == ENOTDIR ? unlink_errno : rmdir_errno);
}

// The parent folder is opened and base is removed inside it. When path is a link, the link itself
// is removed, not its target. "a/b/" removes "b" inside "a", and a bare name is removed from ".".
Status RemoveAll(const std::string& path) {
  if (path.empty()) return OkStatus();
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  auto [parent, base] = sys::SplitParent(trimmed);
  if (base.empty() || base == "." || base == "..") return sys::PathErr("RemoveAll", path, EINVAL);
  auto dir = OpenDirectory(parent.empty() ? "." : parent, "RemoveAll");
  if (!dir.ok()) {
    // A missing parent leaves nothing to remove.
    if (IsNotExist(dir.error())) return OkStatus();
    return dir.error();
  }
  return RemoveAllAt(dir->get(), base, trimmed);
}

std::string TempDir() {
  std::string dir = GetEnv("TMPDIR");
  // A relative or empty $TMPDIR is ignored. Trailing slashes are dropped, but a lone "/" stays.
  if (!IsAbsolute(dir)) return "/tmp";
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

Result<std::string> MakeTempDir(std::string_view prefix) {
  if (prefix.find('/') != std::string_view::npos) {
    return sys::PathErrText("mkdirtemp", prefix, "pattern contains path separator");
  }
  const std::string base = TempDir();
  // Only EEXIST leads to another of the 100 attempts. mkdir fails on a taken name, so an existing
  // folder is never reused.
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto suffix = TAVIX_TRY(sys::RandomSuffix());
    std::string path = base + "/" + std::string(prefix) + suffix;
    if (::mkdir(path.c_str(), 0700) == 0) return path;
    if (errno != EEXIST) return sys::PathErr("mkdirtemp", path, errno);
  }
  // The "*" marks the random part in the message.
  return sys::PathErr("mkdirtemp", base + "/" + std::string(prefix) + "*", EEXIST);
}

Status SyncDirPath(const std::string& path) {
  auto dir = OpenDirectory(path, "open");
  if (!dir.ok()) return dir.error();
  return SyncDirFd(dir->get(), path);
}

FileLock::~FileLock() {
  // Closing the last descriptor of the open file releases its lock.
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

Result<std::unique_ptr<FileLock>> FileLock::TryLock(const std::string& path) {
  int fd = sys::RetryEintr([&] {
    // Without O_TRUNC, opening an existing lock file leaves its contents alone. O_NOFOLLOW refuses
    // a link at the path.
    return ::open(path.c_str(), O_CREAT | O_RDWR | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
  });
  if (fd < 0) return sys::PathErr("open", path, errno);
  // owned closes the descriptor if locking fails.
  Fd owned(fd);
  // flock locks belong to the open file description, so a second FileLock on the same file in
  // this process is refused just like one in another process.
  if (sys::RetryEintr([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }) != 0) {
    return sys::PathErr("lock", path, errno);
  }
  // Release hands the descriptor to the FileLock, whose destructor closes it.
  return std::unique_ptr<FileLock>(new FileLock(owned.Release()));
}

bool IsWouldBlock(const Error& err) {
  auto* d = As<PathError>(err);
  return d != nullptr && d->kind == PathError::Kind::kWouldBlock;
}

Result<std::string> AbsolutePath(std::string_view path) {
  // A NUL byte would cut the path short once it is passed to the C library.
  if (path.find('\0') != std::string_view::npos) return sys::PathErr("abs", path, EINVAL);
  if (IsAbsolute(path)) return sys::CleanPath(path);
  char buf[PATH_MAX];
  if (::getcwd(buf, sizeof buf) == nullptr) return sys::PathErr("getwd", path, errno);
  // An empty path or "." becomes the working folder: "/home/u" + "/" cleans to "/home/u".
  std::string joined(buf);
  joined += '/';
  joined += path;
  return sys::CleanPath(joined);
}

Result<std::string> ExecutablePath() {
  char buf[PATH_MAX + 1];
  // readlink adds no terminating NUL, so the string is built from the returned length.
  ssize_t n = ::readlink("/proc/self/exe", buf, PATH_MAX);
  if (n < 0) return sys::PathErr("readlink", "/proc/self/exe", errno);
  return std::string(buf, static_cast<size_t>(n));
}

Result<std::string> FolderKey(const std::string& canonical_path) {
  if (!IsAbsolute(canonical_path)) {
    return sys::PathErrText("key", canonical_path, "not an absolute path");
  }
  std::string key;
  std::string parent;
  // The path is walked one element at a time while parent is extended. Empty elements, from "//"
  // or a trailing slash, are skipped.
  for (std::string_view rest = canonical_path; !rest.empty();) {
    size_t slash = rest.find('/');
    std::string_view element = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (element.empty()) continue;
    const std::string path = parent + "/" + std::string(element);
    std::string lower = ToLower(element);
    // other is the lower-case spelling, or the upper-case one when the element is already lower
    // case: "Proj" pairs with "proj", and "proj" with "PROJ". An element without letters equals
    // both spellings and is kept without any lstat.
    std::string other = lower == element ? ToUpper(element) : lower;
    bool folds = false;
    if (other != element) {
      // The same entry under the other spelling means the folder ignores case. Links are not
      // followed, so a link named in the other case never counts.
      struct stat exact, changed;
      // Every element that contains letters must exist, so a missing folder here is an error.
      if (::lstat(path.c_str(), &exact) != 0) return sys::PathErr("lstat", path, errno);
      const std::string otherPath = parent + "/" + other;
      folds = ::lstat(otherPath.c_str(), &changed) == 0 && changed.st_dev == exact.st_dev &&
              changed.st_ino == exact.st_ino;
    }
    key += "/";
    // Suppose "/s" on a case-sensitive system holds both "Proj" and "proj". The lstat of "/s/proj"
    // finds a different inode, so "Proj" keeps its spelling.
    key += folds ? lower : std::string(element);
    parent = path;
  }
  // "/" has no elements, so the key stays empty and becomes "/".
  return key.empty() ? std::string("/") : key;
}

}  // namespace tavix::platform
