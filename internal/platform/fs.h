// Files outside the project: the user configuration folder, private folders, atomic writes,
// temporary folders and lock files.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/platform/file.h"

namespace tavix::platform {

// $XDG_CONFIG_HOME when it is an absolute path, else $HOME/.config; an error when neither is set.
Result<std::string> UserConfigDir();

// Creates path and its missing parents with owner-only permissions (0700).
Status MkdirAllPrivate(const std::string& path);

// Replaces path atomically: a temporary file in the same folder, written, flushed, renamed over
// the target, and the folder flushed. The temporary file is removed on every failure. It is
// named temp_prefix plus a random suffix; the default prefix is "." + the target's name + ".tmp-".
Status WriteFileAtomic(const std::string& path, std::string_view data, uint32_t perm,
                       std::string_view temp_prefix = {});

// Reads a whole file of at most limit bytes; more is an error.
Result<std::string> ReadFileLimited(const std::string& path, size_t limit);

Status RemoveFile(const std::string& path);
// Removes a tree; a missing path is not an error.
Status RemoveAll(const std::string& path);

// The system's temporary folder: $TMPDIR when it is an absolute path, else "/tmp".
std::string TempDir();

// A fresh private folder under the system's temporary folder, named prefix + random suffix.
Result<std::string> MakeTempDir(std::string_view prefix);

// The names of the folders directly under the system's temporary folder whose names begin with
// prefix and that belong to this user, at most max of them. Links are never listed.
Result<std::vector<std::string>> OwnTempFolders(std::string_view prefix, size_t max);
// Flushes a folder's entries to stable storage.
Status SyncDirPath(const std::string& path);

// An exclusive, non-blocking lock on a file (created when missing), held until destroyed.
class FileLock {
 public:
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

  // Fails with a PathError of kind kWouldBlock when another holder has the lock.
  static Result<std::unique_ptr<FileLock>> TryLock(const std::string& path);

 private:
  explicit FileLock(intptr_t handle) : handle_(handle) {}
  intptr_t handle_;
};

bool IsWouldBlock(const Error& err);

// Absolute form of a path relative to the process's working folder, cleaned.
Result<std::string> AbsolutePath(std::string_view path);

// A key that every spelling of one folder shares, made from its canonical path (absolute, links
// resolved): each element that its parent folder also finds under another letter case (the file
// system ignores case there) is lower-cased; every other element is kept exactly, so two folders
// whose names differ only in case on a case-sensitive file system keep distinct keys.
Result<std::string> FolderKey(const std::string& canonical_path);

// The executable of the running process.
Result<std::string> ExecutablePath();

}  // namespace tavix::platform
