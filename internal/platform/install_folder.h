// Read-only access to an installed program's folders: every name is looked up directly inside an
// already open folder, and a link is never followed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "internal/base/result.h"
#include "internal/platform/file.h"

namespace tavix::platform {

// An open folder of an installation. Names given to its methods are single path elements
// ("versions", "current.json"); anything with a separator, "." or ".." is refused, so nothing
// outside the folder is ever reached. Move-only.
class InstallFolder {
 public:
  InstallFolder(InstallFolder&&) noexcept;
  InstallFolder& operator=(InstallFolder&&) noexcept;
  ~InstallFolder();

  // Opens a folder by its path. Links in that path are followed: callers pass a path whose links
  // were already resolved.
  static Result<InstallFolder> Open(const std::string& path);

  const std::string& Path() const { return path_; }
  // The folder's path joined with name, as shown in messages.
  std::string Join(std::string_view name) const;

  // Information about name without following it when it is a link. Errors read
  // "lstat <path>: <reason>" and carry a PathError.
  Result<FileInfo> Lstat(std::string_view name) const;
  // Creates the folder name with the given permission bits (on Windows, owner-only bits give the
  // folder access rules for the user alone); an existing name is a PathError of kind kExist.
  Status Mkdir(std::string_view name, uint32_t perm) const;
  // Opens the folder name; a link or anything but a folder fails.
  Result<InstallFolder> OpenFolder(std::string_view name) const;
  // Opens name for reading, named by its full path. A link fails; opening a named pipe or a
  // device never blocks (callers check the type with Stat before reading). The file is
  // close-on-exec and can be run with RunOpenExecutable.
  Result<File> OpenFile(std::string_view name) const;

 private:
  // The open folder, held the way the system names it.
  struct Handle;
  InstallFolder(std::unique_ptr<Handle> handle, std::string path);

  std::unique_ptr<Handle> handle_;
  std::string path_;
};

}  // namespace tavix::platform
