// Files outside the project on Windows: the configuration folder under %AppData%, atomic writes,
// temporary folders and lock files.
#include <vector>

#include "internal/base/text.h"
#include "internal/platform/fs.h"
#include "internal/platform/process.h"
#include "internal/platform/sys_win.h"

namespace tavix::platform {

namespace {

using sys::Handle;

// Falls back to "." when the path has no parent part, so a bare file name is written beside the
// current folder; WriteFileAtomic checks for "." to build its temporary name with no folder
// prefix.
std::string DirOf(const std::string& path) {
  auto [parent, base] = sys::SplitParent(path);
  return parent.empty() ? "." : parent;
}

// Trailing slashes or backslashes are dropped, but the result is never cut below four characters,
// so a drive root such as "C:/" keeps its slash and does not become the drive-relative "C:"; for
// example, "C:/a//" becomes "C:/a".
std::string TrimSlashes(std::string path) {
  while (path.size() > 3 && (path.back() == '/' || path.back() == '\\')) path.pop_back();
  return path;
}

// An entry's attributes without following it; INVALID_FILE_ATTRIBUTES when missing.
DWORD AttributesOf(const std::string& path) {
  return ::GetFileAttributesW(sys::SystemPath(path).c_str());
}

// Opens a name itself (a reparse point is opened, never followed) for reading its information.
Handle OpenEntry(const std::string& path) {
  // Only attribute access is asked for and all share modes are granted, so the open does not
  // conflict with other users of the entry; backup semantics are needed to open a folder at all.
  return Handle(::CreateFileW(sys::SystemPath(path).c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                              nullptr));
}

// Removes depth first. A path that is already missing counts as success, so a second removal, or a
// race with another remover, is not an error.
Status RemoveTree(const std::string& path) {
  DWORD attributes = AttributesOf(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    DWORD code = ::GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return OkStatus();
    return sys::PathErr("RemoveAll", path, code);
  }
  const std::wstring wide = sys::SystemPath(path);
  // A read-only file or folder cannot be deleted, so that attribute is cleared first; if clearing
  // fails, the deletion below reports the error.
  if (attributes & FILE_ATTRIBUTE_READONLY) {
    ::SetFileAttributesW(wide.c_str(), attributes & ~DWORD(FILE_ATTRIBUTE_READONLY));
  }
  // A link or junction to a folder is removed itself; what it leads to is left alone.
  const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  const bool link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  if (folder && !link) {
    WIN32_FIND_DATAW found;
    // If the listing cannot be opened, no entries are removed, and RemoveDirectoryW below reports
    // why the folder stays.
    HANDLE search = ::FindFirstFileExW((wide + L"\\*").c_str(), FindExInfoBasic, &found,
                                       FindExSearchNameMatch, nullptr, 0);
    if (search != INVALID_HANDLE_VALUE) {
      // All names are gathered and the search is closed before any entry is removed, so the
      // deletions never run while that search is still open.
      std::vector<std::string> names;
      do {
        std::wstring_view name(found.cFileName);
        if (name != L"." && name != L"..") names.push_back(sys::Narrow(name));
      } while (::FindNextFileW(search, &found));
      ::FindClose(search);
      // The first failure stops the whole removal, and entries already removed stay removed.
      for (const auto& name : names) TAVIX_RETURN_IF_ERROR(RemoveTree(path + "/" + name));
    }
    if (!::RemoveDirectoryW(wide.c_str())) return sys::PathErr("RemoveAll", path, ::GetLastError());
    return OkStatus();
  }
  // Reached for plain files and for links. A link to a folder carries the folder attribute and
  // must go through RemoveDirectoryW, which removes only the link.
  BOOL removed = folder ? ::RemoveDirectoryW(wide.c_str()) : ::DeleteFileW(wide.c_str());
  if (!removed) return sys::PathErr("RemoveAll", path, ::GetLastError());
  return OkStatus();
}

}  // namespace

// An empty or relative %AppData% is refused, so the folder is never resolved against the current
// working folder.
Result<std::string> UserConfigDir() {
  std::string dir = GetEnv("APPDATA");
  if (!sys::IsAbsolute(dir)) return Error("%AppData% is not defined");
  return TrimSlashes(sys::SlashPath(sys::Wide(dir)));
}

// Creates missing ancestors first by recursion, and only the folders it creates get owner-only
// rules. A folder that already exists is left as it is, and an existing file at the path fails
// with ERROR_DIRECTORY.
Status MkdirAllPrivate(const std::string& path) {
  if (path.empty()) return sys::PathErr("mkdir", path, ERROR_PATH_NOT_FOUND);
  DWORD attributes = AttributesOf(path);
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return OkStatus();
    return sys::PathErr("mkdir", path, ERROR_DIRECTORY);
  }
  std::string trimmed = TrimSlashes(path);
  auto [parent, base] = sys::SplitParent(trimmed);
  // Recursion stops at the top of the path: when there is no parent, when the parent equals the
  // path (a root that keeps its slash), or when the parent is a bare drive such as "C:", which
  // cannot be created.
  if (!parent.empty() && parent != trimmed && !(parent.size() == 2 && parent[1] == ':')) {
    TAVIX_RETURN_IF_ERROR(MkdirAllPrivate(parent));
  }
  // Only this user may enter the new folder, whatever the parent allows others.
  auto security = TAVIX_TRY(sys::OwnerOnlySecurity::ForCurrentUser());
  if (!::CreateDirectoryW(sys::SystemPath(trimmed).c_str(), security.get())) {
    // The error code is kept before AttributesOf runs, because that call changes the last error. A
    // folder that another process made in the meantime still counts as success.
    DWORD code = ::GetLastError();
    DWORD now = AttributesOf(trimmed);
    if (now != INVALID_FILE_ATTRIBUTES && (now & FILE_ATTRIBUTE_DIRECTORY)) return OkStatus();
    return sys::PathErr("mkdir", path, code);
  }
  return OkStatus();
}

// Writes into a new temporary file in the target's own folder, then flushes it, closes it and
// renames it over the target, so readers see either the old contents or the new ones. Of perm,
// only the owner-write bit 0200 is used; without it, the result is read-only.
Status WriteFileAtomic(const std::string& path, std::string_view data, uint32_t perm,
                       std::string_view temp_prefix) {
  const std::string dir = DirOf(path);
  auto [unused, base] = sys::SplitParent(path);
  // A name that is empty, "." or ".." cannot be a file to replace.
  if (base.empty() || base == "." || base == "..") {
    return sys::PathErr("open", path, ERROR_INVALID_NAME);
  }
  // By default the prefix is built from the name, so "config.json" gives ".config.json.tmp-"
  // followed by a random suffix. A prefix with a separator is refused so that the temporary file
  // cannot land in another folder.
  std::string prefix = temp_prefix.empty() ? "." + base + ".tmp-" : std::string(temp_prefix);
  if (prefix.find_first_of("/\\") != std::string::npos) {
    return sys::PathErr("open", path, ERROR_INVALID_NAME);
  }
  std::string temp;
  Handle file;
  // Up to 16 random names are tried. CREATE_NEW fails with ERROR_FILE_EXISTS instead of opening an
  // existing file, and share mode 0 keeps others out while the data is written. Any other open
  // error stops at once.
  for (int attempt = 0; attempt < 16 && !file.valid(); ++attempt) {
    auto suffix = TAVIX_TRY(sys::RandomSuffix());
    temp = (dir == "." ? "" : dir + "/") + prefix + suffix;
    file.Reset(::CreateFileW(sys::SystemPath(temp).c_str(), GENERIC_WRITE | DELETE, 0, nullptr,
                             CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid() && ::GetLastError() != ERROR_FILE_EXISTS) {
      return sys::PathErr("open", temp, ::GetLastError());
    }
  }
  if (!file.valid()) return sys::PathErr("open", temp, ERROR_FILE_EXISTS);

  std::vector<Error> errors;
  {
    // The File takes over the handle. The block ends its life before the rename, so no open handle
    // remains on the temporary file when MoveFileExW runs.
    File out = File::Adopt(reinterpret_cast<intptr_t>(file.Release()), temp);
    // The sync is skipped after a failed write, and Close always runs. A close error is recorded
    // only when nothing failed earlier, so the first failure leads the report.
    if (auto st = out.WriteAll(data); !st.ok()) errors.push_back(st.error());
    if (errors.empty()) {
      if (auto st = out.Sync(); !st.ok()) errors.push_back(st.error());
    }
    if (auto st = out.Close(); !st.ok() && errors.empty()) errors.push_back(st.error());
  }
  const std::wstring wide_temp = sys::SystemPath(temp);
  // The attribute is set on the closed temporary file so that the rename carries it to the target:
  // perm 0600 keeps the file writable, while 0400 makes it read-only.
  if (errors.empty() && !(perm & 0200)) {
    ::SetFileAttributesW(wide_temp.c_str(), FILE_ATTRIBUTE_READONLY);
  }
  // A read-only target is replaced too: its attribute is cleared first.
  if (errors.empty()) {
    DWORD old = AttributesOf(path);
    if (old != INVALID_FILE_ATTRIBUTES && (old & FILE_ATTRIBUTE_READONLY)) {
      ::SetFileAttributesW(sys::SystemPath(path).c_str(), old & ~DWORD(FILE_ATTRIBUTE_READONLY));
    }
  }
  // Write-through: the rename is on the disk when the call returns.
  if (errors.empty() && !::MoveFileExW(wide_temp.c_str(), sys::SystemPath(path).c_str(),
                                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    errors.push_back(sys::LinkErr("rename", temp, path, ::GetLastError()));
  }
  // On any failure, the temporary file's attribute is reset to normal so that DeleteFileW can
  // remove it even after it was made read-only; every collected error is then joined.
  if (!errors.empty()) {
    ::SetFileAttributesW(wide_temp.c_str(), FILE_ATTRIBUTE_NORMAL);
    ::DeleteFileW(wide_temp.c_str());
    return Join(std::move(errors));
  }
  return OkStatus();
}

// Backup semantics let a folder open, so it is reported as ERROR_DIRECTORY_NOT_SUPPORTED instead
// of a bare access error.
Result<std::string> ReadFileLimited(const std::string& path, size_t limit) {
  Handle file(::CreateFileW(sys::SystemPath(path).c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.valid()) return sys::PathErr("open", path, ::GetLastError());
  File opened = File::Adopt(reinterpret_cast<intptr_t>(file.Release()), path);
  auto info = TAVIX_TRY(opened.Stat());
  if (info.IsDir()) return sys::PathErr("read", path, ERROR_DIRECTORY_NOT_SUPPORTED);
  if (!info.IsRegular()) return sys::PathErrText("read", path, "not a regular file");
  // The size is checked before reading and the data is checked again afterwards, because
  // share-write lets the file grow in between. With a limit of 0, only an empty file passes.
  if (static_cast<uint64_t>(info.size) > limit) {
    return sys::PathErrText("read", path, "file too large");
  }
  auto data = TAVIX_TRY(opened.ReadUpTo(limit));
  if (data.size() > limit) return sys::PathErrText("read", path, "file too large");
  return data;
}

// Tries the path as a file first, then as an empty folder.
Status RemoveFile(const std::string& path) {
  const std::wstring wide = sys::SystemPath(path);
  if (::DeleteFileW(wide.c_str())) return OkStatus();
  DWORD delete_error = ::GetLastError();
  if (::RemoveDirectoryW(wide.c_str())) return OkStatus();
  DWORD rmdir_error = ::GetLastError();
  // ERROR_DIRECTORY from RemoveDirectoryW only says that the path is not a folder, so the file
  // deletion's error is reported instead, for example access denied.
  return sys::PathErr("remove", path, rmdir_error == ERROR_DIRECTORY ? delete_error : rmdir_error);
}

// An empty path is a successful no-op. Trailing slashes are trimmed, so "a/b/" removes "b", while
// ".", ".." and a path with no last element are refused.
Status RemoveAll(const std::string& path) {
  if (path.empty()) return OkStatus();
  std::string trimmed = TrimSlashes(path);
  auto [parent, base] = sys::SplitParent(trimmed);
  if (base.empty() || base == "." || base == "..") {
    return sys::PathErr("RemoveAll", path, ERROR_INVALID_NAME);
  }
  return RemoveTree(trimmed);
}

std::string TempDir() {
  wchar_t buffer[MAX_PATH + 2];
  // The buffer holds MAX_PATH + 1 characters plus the terminator. A result of 0, or a size larger
  // than the buffer, means no usable answer, and the fixed folder is used instead.
  DWORD n = ::GetTempPathW(MAX_PATH + 1, buffer);
  if (n == 0 || n > MAX_PATH + 1) return "C:/Windows/Temp";
  return TrimSlashes(sys::SlashPath(std::wstring_view(buffer, n)));
}

// The temporary folder is the user's own on Windows, so every real folder in it is this user's;
// links and junctions are never listed.
Result<std::vector<std::string>> OwnTempFolders(std::string_view prefix, size_t max) {
  const std::string base = TempDir();
  WIN32_FIND_DATAW found;
  HANDLE search = ::FindFirstFileExW((sys::SystemPath(base) + L"\\*").c_str(), FindExInfoBasic,
                                     &found, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return sys::PathErr("open", base, ::GetLastError());
  std::vector<std::string> names;
  do {
    const DWORD attributes = found.dwFileAttributes;
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) || (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      continue;
    }
    std::string name = sys::Narrow(found.cFileName);
    if (HasPrefix(name, prefix)) names.push_back(std::move(name));
  } while (names.size() < max && ::FindNextFileW(search, &found));
  ::FindClose(search);
  return names;
}

// Tries up to 100 random names. ERROR_ALREADY_EXISTS means another try, and any other error stops.
// The folder gets default security, inherited from the temporary folder.
Result<std::string> MakeTempDir(std::string_view prefix) {
  if (prefix.find_first_of("/\\") != std::string_view::npos) {
    return sys::PathErrText("mkdirtemp", prefix, "pattern contains path separator");
  }
  const std::string base = TempDir();
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto suffix = TAVIX_TRY(sys::RandomSuffix());
    std::string path = base + "/" + std::string(prefix) + suffix;
    if (::CreateDirectoryW(sys::SystemPath(path).c_str(), nullptr)) return path;
    if (::GetLastError() != ERROR_ALREADY_EXISTS) {
      return sys::PathErr("mkdirtemp", path, ::GetLastError());
    }
  }
  return sys::PathErr("mkdirtemp", base + "/" + std::string(prefix) + "*", ERROR_ALREADY_EXISTS);
}

Status SyncDirPath(const std::string& path) {
  // Folder entries reach the disk with the write-through renames that change them; a folder
  // handle with write access can be flushed too, where the system allows it.
  Handle dir(::CreateFileW(sys::SystemPath(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!dir.valid()) {
    DWORD code = ::GetLastError();
    // Opening a folder for writing is often refused, and that refusal counts as done. Other
    // failures, such as a missing path, are reported.
    if (code == ERROR_ACCESS_DENIED) return OkStatus();
    return sys::PathErr("open", path, code);
  }
  ::FlushFileBuffers(dir.get());
  return OkStatus();
}

FileLock::~FileLock() {
  // Closing the handle releases its lock.
  if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

// OPEN_ALWAYS creates the lock file when it is missing. The reparse-point flag opens a link at the
// path itself and never its target. If the lock fails, the Handle closes the file.
Result<std::unique_ptr<FileLock>> FileLock::TryLock(const std::string& path) {
  Handle file(::CreateFileW(sys::SystemPath(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                            nullptr));
  if (!file.valid()) return sys::PathErr("open", path, ::GetLastError());
  // A byte range lock belongs to the handle, so a second FileLock on the same file in this
  // process is refused just like one in another process.
  OVERLAPPED at{};
  // The zeroed OVERLAPPED places the one-byte lock at offset 0, and fail-immediately makes a held
  // lock an error instead of a wait.
  if (!::LockFileEx(file.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    return sys::PathErr("lock", path, ::GetLastError());
  }
  return std::unique_ptr<FileLock>(new FileLock(reinterpret_cast<intptr_t>(file.Release())));
}

// Any other error type, and a PathError of any other kind, give false.
bool IsWouldBlock(const Error& err) {
  auto* d = As<PathError>(err);
  return d != nullptr && d->kind == PathError::Kind::kWouldBlock;
}

Result<std::string> AbsolutePath(std::string_view path) {
  // An embedded NUL would cut the wide C string short and name a different path, so it is refused.
  if (path.find('\0') != std::string_view::npos) {
    return sys::PathErr("abs", path, ERROR_INVALID_NAME);
  }
  std::wstring wide = sys::SystemPath(path.empty() ? "." : path);
  // The first call returns the size needed, including the terminator. The second returns the
  // length without it, which the resize keeps. The path does not need to exist.
  DWORD n = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (n == 0) return sys::PathErr("abs", path, ::GetLastError());
  std::wstring full(n, L'\0');
  n = ::GetFullPathNameW(wide.c_str(), n, full.data(), nullptr);
  if (n == 0) return sys::PathErr("abs", path, ::GetLastError());
  full.resize(n);
  return TrimSlashes(sys::SlashPath(full));
}

Result<std::string> ExecutablePath() {
  // 32768 wide characters is the longest extended-length path, so one buffer fits any module name.
  std::wstring buffer(32768, L'\0');
  DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  if (n == 0) return sys::PathErr("executable", "", ::GetLastError());
  buffer.resize(n);
  return sys::SlashPath(buffer);
}

// Builds a comparison key: each element is lowercased only when the file system finds the same
// entry under the other case, and it is otherwise kept as written. On a case-insensitive volume,
// "C:/Users/Me" gives "c:/users/me". Empty elements are skipped, so doubled slashes collapse.
Result<std::string> FolderKey(const std::string& canonical_path) {
  if (!sys::IsAbsolute(canonical_path)) {
    return sys::PathErrText("key", canonical_path, "not an absolute path");
  }
  // The drive or share stays as the first element; every element after it is compared.
  std::string key;
  std::string parent;
  std::string_view rest = canonical_path;
  if (rest.size() >= 2 && rest[1] == ':') {
    key = ToLower(rest.substr(0, 2));
    parent = std::string(rest.substr(0, 2));
    rest.remove_prefix(2);
  }
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    std::string_view element = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (element.empty()) continue;
    const std::string path = parent + "/" + std::string(element);
    std::string lower = ToLower(element);
    // Other is the lowercase spelling, or the uppercase one when the element is already lowercase.
    // An element with no letters equals both, so it is kept as written and no file is opened.
    std::string other = lower == element ? ToUpper(element) : lower;
    bool folds = false;
    if (other != element) {
      // Every element must exist, or the key fails. The two spellings are the same entry when the
      // volume serial and the file index match. If the other spelling cannot be opened, as in a
      // case-sensitive folder, the element keeps its case.
      Handle exact = OpenEntry(path);
      if (!exact.valid()) return sys::PathErr("lstat", path, ::GetLastError());
      Handle changed = OpenEntry(parent + "/" + other);
      BY_HANDLE_FILE_INFORMATION a, b;
      folds = changed.valid() && ::GetFileInformationByHandle(exact.get(), &a) &&
              ::GetFileInformationByHandle(changed.get(), &b) &&
              a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
              a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
    }
    key += "/";
    key += folds ? lower : std::string(element);
    parent = path;
  }
  // The key is empty only when the path had no drive and only slashes, and then it becomes "/".
  return key.empty() ? std::string("/") : key;
}

}  // namespace tavix::platform
