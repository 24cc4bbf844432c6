// Read-only access to an installation's folders on Windows: each name is opened relative to the
// open folder, and no reparse point (link, junction, mount point) is ever followed.
#include "internal/platform/install_folder.h"

#include <optional>

#include "internal/platform/sys_win.h"

namespace tavix::platform {

struct InstallFolder::Handle {
  explicit Handle(sys::Handle folder) : folder(std::move(folder)) {}
  sys::Handle folder;
};

InstallFolder::InstallFolder(std::unique_ptr<Handle> handle, std::string path)
    : handle_(std::move(handle)), path_(std::move(path)) {}
InstallFolder::InstallFolder(InstallFolder&&) noexcept = default;
InstallFolder& InstallFolder::operator=(InstallFolder&&) noexcept = default;
InstallFolder::~InstallFolder() = default;

namespace {

constexpr ULONG kNotADirectory = 0x00000040;  // FILE_NON_DIRECTORY_FILE

// A single path element: opened relative to a folder handle, it can reach nothing but a direct
// entry of that folder. A colon would name a stream of a file, a backslash a second element.
bool SingleElement(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

bool IsReparsePoint(HANDLE handle) {
  FILE_BASIC_INFO basic{};
  return ::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) &&
         (basic.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

}  // namespace

Result<InstallFolder> InstallFolder::Open(const std::string& path) {
  sys::Handle folder(::CreateFileW(sys::SystemPath(path).c_str(),
                                   FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES |
                                       SYNCHRONIZE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!folder.valid()) return sys::PathErr("open", path, ::GetLastError());
  return InstallFolder(std::make_unique<Handle>(std::move(folder)), path);
}

std::string InstallFolder::Join(std::string_view name) const {
  if (path_ == ".") return std::string(name);
  std::string joined = path_;
  if (joined.empty() || (joined.back() != '/' && joined.back() != '\\')) joined += '/';
  joined += name;
  return joined;
}

Result<FileInfo> InstallFolder::Lstat(std::string_view name) const {
  std::string full = Join(name);
  if (!SingleElement(name)) return sys::PathErr("lstat", full, ERROR_INVALID_NAME);
  HANDLE opened = INVALID_HANDLE_VALUE;
  NTSTATUS status = sys::OpenRelative(handle_->folder.get(), sys::Wide(name), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      FILE_OPEN, 0, 0, &opened);
  if (status < 0) return sys::PathErr("lstat", full, sys::ErrorOfStatus(status));
  sys::Handle entry(opened);
  return sys::InfoOf(entry.get(), std::string(name), full);
}

Status InstallFolder::Mkdir(std::string_view name, uint32_t perm) const {
  std::string full = Join(name);
  if (!SingleElement(name)) return sys::PathErr("mkdir", full, ERROR_INVALID_NAME);
  // A folder private to its owner (no group or other bits) gets access rules for the user alone;
  // any other inherits those of its parent.
  std::optional<sys::OwnerOnlySecurity> owner_only;
  if ((perm & 077) == 0) owner_only.emplace(TAVIX_TRY(sys::OwnerOnlySecurity::ForCurrentUser()));
  HANDLE opened = INVALID_HANDLE_VALUE;
  NTSTATUS status = sys::OpenRelative(handle_->folder.get(), sys::Wide(name), FILE_LIST_DIRECTORY,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      FILE_CREATE, FILE_DIRECTORY_FILE, FILE_ATTRIBUTE_NORMAL,
                                      &opened,
                                      owner_only ? owner_only->get()->lpSecurityDescriptor : nullptr);
  if (status < 0) return sys::PathErr("mkdir", full, sys::ErrorOfStatus(status));
  sys::Handle made(opened);
  return OkStatus();
}

Result<InstallFolder> InstallFolder::OpenFolder(std::string_view name) const {
  std::string full = Join(name);
  if (!SingleElement(name)) return sys::PathErr("open", full, ERROR_INVALID_NAME);
  HANDLE opened = INVALID_HANDLE_VALUE;
  NTSTATUS status = sys::OpenRelative(handle_->folder.get(), sys::Wide(name),
                                      FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      FILE_OPEN, FILE_DIRECTORY_FILE, 0, &opened);
  if (status < 0) return sys::PathErr("open", full, sys::ErrorOfStatus(status));
  sys::Handle folder(opened);
  if (IsReparsePoint(folder.get())) return sys::PathErr("open", full, ERROR_CANT_RESOLVE_FILENAME);
  return InstallFolder(std::make_unique<Handle>(std::move(folder)), std::move(full));
}

Result<File> InstallFolder::OpenFile(std::string_view name) const {
  std::string full = Join(name);
  if (!SingleElement(name)) return sys::PathErr("open", full, ERROR_INVALID_NAME);
  HANDLE opened = INVALID_HANDLE_VALUE;
  // Shared for reading only: while it is open nobody can write, replace, rename or remove the
  // file, so the bytes checked through it are the bytes that run.
  NTSTATUS status = sys::OpenRelative(handle_->folder.get(), sys::Wide(name),
                                      GENERIC_READ | FILE_EXECUTE, FILE_SHARE_READ, FILE_OPEN,
                                      kNotADirectory, 0, &opened);
  if (status < 0) return sys::PathErr("open", full, sys::ErrorOfStatus(status));
  sys::Handle file(opened);
  if (IsReparsePoint(file.get())) return sys::PathErr("open", full, ERROR_CANT_RESOLVE_FILENAME);
  return File::Adopt(reinterpret_cast<intptr_t>(file.Release()), std::move(full));
}

}  // namespace tavix::platform
