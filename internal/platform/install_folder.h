// Read-only access to an installed program's folders: every name is looked up directly inside an
// already open folder, and a link is never followed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/base/result.h"
#include "internal/platform/file.h"

namespace tavix::platform {

// An open file of an installation, read-only. The same open file can be run as a program
// (RunOpenExecutable), so the bytes that were read are the bytes that run. Move-only.
class InstalledFile {
 public:
  InstalledFile(InstalledFile&& other) noexcept;
  InstalledFile& operator=(InstalledFile&& other) noexcept;
  InstalledFile(const InstalledFile&) = delete;
  InstalledFile& operator=(const InstalledFile&) = delete;
  ~InstalledFile();

  // The full path the file was opened by (for messages).
  const std::string& Path() const { return path_; }
  // Reads up to size bytes; 0 at the end of the file.
  Result<size_t> Read(char* buffer, size_t size);
  // Information from the open file, never from its name.
  Result<FileInfo> Stat() const;

  intptr_t Handle() const { return handle_; }

 private:
  friend class InstallFolder;
  InstalledFile(intptr_t handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  intptr_t handle_ = -1;
  std::string path_;
};

// An open folder of an installation. Names given to its methods are single path elements
// ("versions", "current.json"); anything with a separator, "." or ".." is refused. Move-only.
class InstallFolder {
 public:
  // Opens a folder by its absolute path. Links in that path are followed: callers pass a path
  // whose links were already resolved.
  static Result<InstallFolder> Open(const std::string& path);

  InstallFolder(InstallFolder&& other) noexcept;
  InstallFolder& operator=(InstallFolder&& other) noexcept;
  InstallFolder(const InstallFolder&) = delete;
  InstallFolder& operator=(const InstallFolder&) = delete;
  ~InstallFolder();

  const std::string& Path() const { return path_; }
  // The folder's path joined with name, as shown in messages.
  std::string Join(std::string_view name) const;

  // Information about name without following it when it is a link. Errors read
  // "lstat <path>: <reason>" and carry a PathError.
  Result<FileInfo> Lstat(std::string_view name) const;
  // Creates the folder name with the given permission bits; an existing name is a PathError of
  // kind kExist.
  Status Mkdir(std::string_view name, uint32_t perm) const;
  // Opens the folder name; a link or anything but a folder fails.
  Result<InstallFolder> OpenFolder(std::string_view name) const;
  // Opens name for reading. A link fails; opening a named pipe or a device never blocks (callers
  // check the type with Stat before reading).
  Result<InstalledFile> OpenFile(std::string_view name) const;

 private:
  InstallFolder(intptr_t handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  intptr_t handle_ = -1;
  std::string path_;
};

}  // namespace tavix::platform
