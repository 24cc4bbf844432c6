// The project root handle on Windows: every name is resolved beneath one open folder, one element
// at a time, each opened relative to the folder before it. No reparse point (link, junction,
// mount point) is ever followed: one met on the way is refused, so nothing can lead a lookup out
// of the folder. "." and ".." are resolved by name before any lookup, which is exact because no
// element on the way can be a link.
#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

#include "internal/platform/root.h"
#include "internal/platform/sys_win.h"

namespace tavix::platform {

namespace {

using sys::Handle;

constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr ULONG kNotADirectory = 0x00000040;  // FILE_NON_DIRECTORY_FILE
constexpr ULONG kDispositionFlagDelete = 0x1;
constexpr ULONG kDispositionFlagPosix = 0x2;
constexpr ULONG kDispositionFlagIgnoreReadOnly = 0x10;
constexpr int kFileDispositionInformation = 13;
constexpr int kFileDispositionInformationEx = 64;

HANDLE H(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

struct RenameOrLink {
  BOOLEAN replace;
  HANDLE root;
  ULONG length;
  WCHAR name[1];
};

// Checks a name before any resolution. Returns the error to report, if any.
std::optional<Error> CheckName(std::string_view op, std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return sys::PathErr(op, name, ERROR_INVALID_NAME);
  if (name.empty()) return sys::PathErr(op, name, ERROR_FILE_NOT_FOUND);
  if (name.front() == '/' || name.front() == '\\' || sys::IsAbsolute(name) ||
      (name.size() >= 2 && name[1] == ':')) {
    return sys::EscapeErr(op, name);
  }
  // A backslash would be a second separator, a colon a stream of a file: neither is a name here.
  if (name.find_first_of("\\:") != std::string_view::npos) {
    return sys::PathErr(op, name, ERROR_INVALID_NAME);
  }
  return std::nullopt;
}

// The elements of a checked name with "." and ".." resolved; climbing above the folder is refused.
Result<std::vector<std::string>> Elements(std::string_view op, std::string_view name) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i <= name.size()) {
    size_t j = name.find('/', i);
    if (j == std::string_view::npos) j = name.size();
    std::string_view element = name.substr(i, j - i);
    i = j + 1;
    if (element.empty() || element == ".") continue;
    if (element == "..") {
      if (out.empty()) return sys::EscapeErr(op, name);
      out.pop_back();
      continue;
    }
    out.emplace_back(element);
  }
  return out;
}

bool IsReparsePoint(HANDLE handle) {
  FILE_BASIC_INFO basic{};
  return ::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) &&
         (basic.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

Error LinkRefused(std::string_view op, std::string_view name) {
  return sys::PathErr(op, name, ERROR_CANT_RESOLVE_FILENAME);
}

// Opens one element beneath folder; a reparse point is refused unless allowed (it is then opened
// itself, never followed).
Result<Handle> OpenElement(HANDLE folder, const std::string& element, ACCESS_MASK access,
                           ULONG disposition, ULONG options, ULONG attributes,
                           std::string_view op, std::string_view name, bool allow_link = false) {
  HANDLE opened = INVALID_HANDLE_VALUE;
  NTSTATUS status = sys::OpenRelative(folder, sys::Wide(element), access | FILE_READ_ATTRIBUTES,
                                      kShareAll, disposition, options, attributes, &opened);
  if (status < 0) return sys::PathErr(op, name, sys::ErrorOfStatus(status));
  sys::Handle handle(opened);
  if (!allow_link && IsReparsePoint(handle.get())) return LinkRefused(op, name);
  return handle;
}

// Opens the folders of elements[0, count) in turn beneath start.
Result<Handle> OpenFolders(HANDLE start, const std::vector<std::string>& elements, size_t count,
                           std::string_view op, std::string_view name) {
  // The start folder again, as a handle of its own.
  HANDLE opened = INVALID_HANDLE_VALUE;
  NTSTATUS status = sys::OpenRelative(start, L"", FILE_TRAVERSE | FILE_LIST_DIRECTORY, kShareAll,
                                      FILE_OPEN, FILE_DIRECTORY_FILE, 0, &opened);
  if (status < 0) return sys::PathErr(op, name, sys::ErrorOfStatus(status));
  Handle current(opened);
  for (size_t k = 0; k < count; ++k) {
    auto next = OpenElement(current.get(), elements[k], FILE_TRAVERSE | FILE_LIST_DIRECTORY,
                            FILE_OPEN, FILE_DIRECTORY_FILE, 0, op, name);
    if (!next.ok()) return next.error();
    current = std::move(*next);
  }
  return current;
}

// The folder holding a name's last element, and that element.
struct Parent {
  Handle folder;
  std::string last;
};

Result<Parent> OpenParentForChange(HANDLE root, std::string_view op, std::string_view name) {
  if (auto err = CheckName(op, name)) return *err;
  auto elements = Elements(op, name);
  if (!elements.ok()) return elements.error();
  if (elements->empty()) return sys::PathErr(op, name, ERROR_INVALID_NAME);
  auto folder = OpenFolders(root, *elements, elements->size() - 1, op, name);
  if (!folder.ok()) return folder.error();
  return Parent{std::move(*folder), elements->back()};
}

// Opens a whole name beneath root: the last element with the given access and options.
Result<Handle> OpenName(HANDLE root, std::string_view op, std::string_view name, ACCESS_MASK access,
                        ULONG options, bool allow_link, std::string* last = nullptr) {
  if (auto err = CheckName(op, name)) return *err;
  auto elements = Elements(op, name);
  if (!elements.ok()) return elements.error();
  if (elements->empty()) {
    HANDLE opened = INVALID_HANDLE_VALUE;
    NTSTATUS status = sys::OpenRelative(root, L"", access | FILE_READ_ATTRIBUTES, kShareAll,
                                        FILE_OPEN, options, 0, &opened);
    if (status < 0) return sys::PathErr(op, name, sys::ErrorOfStatus(status));
    if (last != nullptr) *last = ".";
    return Handle(opened);
  }
  auto folder = OpenFolders(root, *elements, elements->size() - 1, op, name);
  if (!folder.ok()) return folder.error();
  if (last != nullptr) *last = elements->back();
  return OpenElement(folder->get(), elements->back(), access, FILE_OPEN, options, 0, op, name,
                     allow_link);
}

// Renames or links file to last in folder: 0, or the system's error code.
DWORD SetNameInformation(HANDLE file, HANDLE folder, const std::string& last, int info_class,
                          bool replace) {
  std::wstring wide = sys::Wide(last);
  std::vector<char> buffer(sizeof(RenameOrLink) + wide.size() * sizeof(wchar_t));
  auto* info = reinterpret_cast<RenameOrLink*>(buffer.data());
  info->replace = replace ? TRUE : FALSE;
  info->root = folder;
  info->length = static_cast<ULONG>(wide.size() * sizeof(wchar_t));
  std::copy(wide.begin(), wide.end(), info->name);
  IO_STATUS_BLOCK io{};
  NTSTATUS status = ::NtSetInformationFile(file, &io, info, static_cast<ULONG>(buffer.size()),
                                           static_cast<FILE_INFORMATION_CLASS>(info_class));
  return status < 0 ? sys::ErrorOfStatus(status) : 0;
}

std::string JoinWalkPath(const std::string& dir, const std::string& name) {
  if (dir == ".") return name;
  if (!dir.empty() && dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

}  // namespace

Result<std::unique_ptr<Root>> Root::Open(const std::string& absolute_path) {
  if (absolute_path.find('\0') != std::string::npos) {
    return sys::PathErr("open", absolute_path, ERROR_INVALID_NAME);
  }
  if (!sys::IsAbsolute(absolute_path)) {
    return sys::PathErrText("open", absolute_path, "not an absolute path");
  }
  HANDLE opened = ::CreateFileW(sys::SystemPath(absolute_path).c_str(),
                                FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES |
                                    SYNCHRONIZE,
                                kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                nullptr);
  if (opened == INVALID_HANDLE_VALUE) return sys::PathErr("open", absolute_path, ::GetLastError());
  sys::Handle handle(opened);
  FILE_BASIC_INFO basic{};
  if (!::GetFileInformationByHandleEx(opened, FileBasicInfo, &basic, sizeof basic)) {
    return sys::PathErr("open", absolute_path, ::GetLastError());
  }
  if (!(basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return sys::PathErr("open", absolute_path, ERROR_DIRECTORY);
  }
  return std::unique_ptr<Root>(
      new Root(reinterpret_cast<intptr_t>(handle.Release()), absolute_path));
}

Root::~Root() {
  if (handle_ != -1) ::CloseHandle(H(handle_));
}

Result<File> Root::OpenRead(std::string_view name, Links links) const {
  auto handle = OpenName(H(handle_), "open", name, GENERIC_READ, 0, false);
  if (!handle.ok()) return handle.error();
  return File::Adopt(reinterpret_cast<intptr_t>(handle->Release()), std::string(name));
}

Result<FileInfo> Root::Lstat(std::string_view name, Links links) const {
  std::string last;
  auto handle = OpenName(H(handle_), "lstat", name, FILE_READ_ATTRIBUTES, 0, true, &last);
  if (!handle.ok()) return handle.error();
  return sys::InfoOf(handle->get(), last, name);
}

Root::LookupFolder::~LookupFolder() { Reset(); }

void Root::LookupFolder::Reset() {
  if (handle_ != -1) ::CloseHandle(H(handle_));
  handle_ = -1;
  root_ = nullptr;
  name_.clear();
}

Result<Root::OpenedFile> Root::OpenRegular(std::string_view name, LookupFolder* folder) const {
  if (auto err = CheckName("open", name)) return *err;
  for (std::string_view rest = name;;) {
    size_t slash = rest.find('/');
    std::string_view element = rest.substr(0, slash);
    if (element.empty() || element == "." || element == "..") {
      return sys::PathErr("open", name, ERROR_INVALID_NAME);
    }
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  // Every open resolves the whole name from the root: a kept folder could have moved since.
  std::string last;
  auto handle = OpenName(H(handle_), "open", name, GENERIC_READ, kNotADirectory, false, &last);
  if (!handle.ok()) return handle.error();
  auto info = sys::InfoOf(handle->get(), last, name);
  if (!info.ok()) return info.error();
  if (!info->IsRegular()) return sys::PathErrText("open", name, "not a regular file");
  return OpenedFile{File::Adopt(reinterpret_cast<intptr_t>(handle->Release()), std::string(name)),
                    std::move(*info)};
}

Result<File> Root::CreateExclusive(std::string_view name, uint32_t perm, Links links) const {
  auto parent = OpenParentForChange(H(handle_), "open", name);
  if (!parent.ok()) return parent.error();
  if (parent->last == "." || parent->last == "..") {
    return sys::PathErr("open", name, ERROR_INVALID_NAME);
  }
  ULONG attributes = (perm & 0200) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
  auto handle = OpenElement(parent->folder.get(), parent->last, GENERIC_WRITE, FILE_CREATE,
                            kNotADirectory, attributes, "open", name);
  if (!handle.ok()) return handle.error();
  return File::Adopt(reinterpret_cast<intptr_t>(handle->Release()), std::string(name));
}

Status Root::Link(std::string_view existing, std::string_view new_name, Links links) const {
  auto from = OpenParentForChange(H(handle_), "link", existing);
  if (!from.ok()) return from.error();
  auto to = OpenParentForChange(H(handle_), "link", new_name);
  if (!to.ok()) return to.error();
  // A link as the existing name is linked itself, never its target.
  auto source = OpenElement(from->folder.get(), from->last, FILE_WRITE_ATTRIBUTES, FILE_OPEN,
                            kNotADirectory, 0, "link", existing, true);
  if (!source.ok()) return sys::LinkErr("link", existing, new_name, As<PathError>(source.error())->code);
  DWORD code =
      SetNameInformation(source->get(), to->folder.get(), to->last, FileLinkInformation, false);
  if (code != 0) return sys::LinkErr("link", existing, new_name, code);
  return OkStatus();
}

Status Root::Rename(std::string_view from, std::string_view to, Links links) const {
  auto src = OpenParentForChange(H(handle_), "rename", from);
  if (!src.ok()) return src.error();
  auto dst = OpenParentForChange(H(handle_), "rename", to);
  if (!dst.ok()) return dst.error();
  auto source = OpenElement(src->folder.get(), src->last, DELETE, FILE_OPEN, 0, 0, "rename", from,
                            true);
  if (!source.ok()) return sys::LinkErr("rename", from, to, As<PathError>(source.error())->code);
  DWORD code =
      SetNameInformation(source->get(), dst->folder.get(), dst->last, FileRenameInformation, true);
  if (code != 0) return sys::LinkErr("rename", from, to, code);
  return OkStatus();
}

Status Root::Remove(std::string_view name, Links links) const {
  auto parent = OpenParentForChange(H(handle_), "remove", name);
  if (!parent.ok()) return parent.error();
  if (parent->last == "." || parent->last == "..") {
    return sys::PathErr("remove", name, ERROR_INVALID_NAME);
  }
  auto target = OpenElement(parent->folder.get(), parent->last, DELETE | FILE_WRITE_ATTRIBUTES,
                            FILE_OPEN, 0, 0, "remove", name, true);
  if (!target.ok()) return target.error();
  IO_STATUS_BLOCK io{};
  // The name goes at once, read-only or not, as a removal does on other systems.
  ULONG flags = kDispositionFlagDelete | kDispositionFlagPosix | kDispositionFlagIgnoreReadOnly;
  NTSTATUS status = ::NtSetInformationFile(target->get(), &io, &flags, sizeof flags,
                                           static_cast<FILE_INFORMATION_CLASS>(kFileDispositionInformationEx));
  if (status >= 0) return OkStatus();
  DWORD code = sys::ErrorOfStatus(status);
  if (code == ERROR_DIR_NOT_EMPTY) return sys::PathErr("remove", name, code);
  // Systems without the extended form: clear the read-only attribute, then delete. The attribute
  // belongs to the file, not to this name: it is set again for the file's other names (a hard
  // link), which must stay read-only.
  FILE_BASIC_INFO basic{};
  bool cleared = false;
  if (::GetFileInformationByHandleEx(target->get(), FileBasicInfo, &basic, sizeof basic) &&
      (basic.FileAttributes & FILE_ATTRIBUTE_READONLY)) {
    FILE_BASIC_INFO change{};
    change.FileAttributes = basic.FileAttributes & ~DWORD(FILE_ATTRIBUTE_READONLY);
    if (change.FileAttributes == 0) change.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    cleared = ::SetFileInformationByHandle(target->get(), FileBasicInfo, &change, sizeof change);
  }
  BOOLEAN remove = TRUE;
  status = ::NtSetInformationFile(target->get(), &io, &remove, sizeof remove,
                                  static_cast<FILE_INFORMATION_CLASS>(kFileDispositionInformation));
  if (cleared) {
    FILE_BASIC_INFO again{};
    again.FileAttributes = basic.FileAttributes;
    ::SetFileInformationByHandle(target->get(), FileBasicInfo, &again, sizeof again);
  }
  if (status < 0) return sys::PathErr("remove", name, sys::ErrorOfStatus(status));
  return OkStatus();
}

Status Root::Mkdir(std::string_view name, uint32_t perm) const {
  auto parent = OpenParentForChange(H(handle_), "mkdir", name);
  if (!parent.ok()) return parent.error();
  if (parent->last == "." || parent->last == "..") {
    return sys::PathErr("mkdir", name, ERROR_INVALID_NAME);
  }
  auto made = OpenElement(parent->folder.get(), parent->last, FILE_LIST_DIRECTORY, FILE_CREATE,
                          FILE_DIRECTORY_FILE, FILE_ATTRIBUTE_NORMAL, "mkdir", name);
  if (!made.ok()) return made.error();
  return OkStatus();
}

Status Root::SyncDir(std::string_view name, Links links) const {
  // A folder flushes only through a handle that may add to it; its entries otherwise reach the
  // disk with the file system's own journal.
  auto handle = OpenName(H(handle_), "sync", name, FILE_LIST_DIRECTORY | FILE_ADD_FILE,
                         FILE_DIRECTORY_FILE, false);
  if (!handle.ok()) {
    if (auto* d = As<PathError>(handle.error()); d != nullptr && d->code == ERROR_ACCESS_DENIED) {
      return OkStatus();
    }
    return handle.error();
  }
  ::FlushFileBuffers(handle->get());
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
  auto top_handle = OpenName(H(handle_), "open", dir, FILE_LIST_DIRECTORY | FILE_TRAVERSE,
                             FILE_DIRECTORY_FILE, false);
  if (!top_handle.ok()) return report(top_path, top_handle.error());

  bool stopped = false;
  std::function<Status(const std::vector<std::string>&, const std::string&)> visit =
      [&](const std::vector<std::string>& rel, const std::string& path) -> Status {
    auto folder = OpenFolders(top_handle->get(), rel, rel.size(), "open", path);
    if (!folder.ok()) return report(path, folder.error());
    auto entries = sys::ListFolder(folder->get(), 0, path);
    folder->Reset();  // closed before descending, so deep trees do not hold a handle per level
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
      std::vector<std::string> next = rel;
      next.push_back(entry.name);
      TAVIX_RETURN_IF_ERROR(visit(next, child_path));
      if (stopped) return OkStatus();
    }
    return OkStatus();
  };
  return visit({}, top_path);
}

Result<std::string> Root::Canonical() const {
  std::wstring buffer(32768, L'\0');
  DWORD n = ::GetFinalPathNameByHandleW(H(handle_), buffer.data(), static_cast<DWORD>(buffer.size()),
                                        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (n == 0 || n >= buffer.size()) return sys::PathErr("realpath", path_, ::GetLastError());
  buffer.resize(n);
  return sys::SlashPath(buffer);
}

}  // namespace tavix::platform
