// Error texts, attributes, names and handles of the Windows platform layer.
#include "internal/platform/sys_win.h"

#include <memory>

// The native directory query is declared here with C linkage. ListFolder calls it with no file
// name filter and without restarting the scan.
extern "C" NTSTATUS NTAPI NtQueryDirectoryFile(HANDLE file, HANDLE event, PVOID apc_routine,
                                               PVOID apc_context, PIO_STATUS_BLOCK io,
                                               PVOID buffer, ULONG length,
                                               FILE_INFORMATION_CLASS info_class,
                                               BOOLEAN single_entry, PUNICODE_STRING file_name,
                                               BOOLEAN restart);

namespace tavix::platform::sys {
namespace {

// NTSTATUS is signed, so any value with the top bit set compares below zero. That includes the
// no-more-files status, which ListFolder therefore tests before its generic failure check.
constexpr NTSTATUS kStatusFileIsADirectory = static_cast<NTSTATUS>(0xC00000BA);
constexpr NTSTATUS kStatusNoMoreFiles = static_cast<NTSTATUS>(0x80000006);
constexpr NTSTATUS kStatusNoSuchFile = static_cast<NTSTATUS>(0xC000000F);

// Maps Windows error codes to PathError kinds. A missing drive or network path counts as not
// existing, ERROR_DIRECTORY as not a directory, and a lock violation as would block.
// ERROR_DIRECTORY_NOT_SUPPORTED, which ErrorOfStatus produces for a file-is-a-directory status,
// counts as is a directory.
PathError::Kind KindOf(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH: return PathError::Kind::kNotExist;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
    case ERROR_DIR_NOT_EMPTY: return PathError::Kind::kExist;
    case ERROR_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD:
    case ERROR_WRITE_PROTECT: return PathError::Kind::kPermission;
    case ERROR_DIRECTORY: return PathError::Kind::kNotDir;
    case ERROR_DIRECTORY_NOT_SUPPORTED: return PathError::Kind::kIsDir;
    case ERROR_LOCK_VIOLATION: return PathError::Kind::kWouldBlock;
    default: return PathError::Kind::kOther;
  }
}

Error Make(std::string message, std::string_view op, std::string_view path,
           std::string_view other_path, PathError::Kind kind, DWORD code) {
  auto detail = std::make_shared<PathError>();
  detail->op = std::string(op);
  detail->path = std::string(path);
  detail->otherPath = std::string(other_path);
  detail->kind = kind;
  // The DWORD is stored in PathError's int code field.
  detail->code = static_cast<int>(code);
  return Error(std::move(message), std::move(detail));
}

}  // namespace

std::wstring Wide(std::string_view utf8) {
  if (utf8.empty()) return {};
  // The first call only measures; the second converts into a string of exactly that size. Empty
  // input returns before either call, and Narrow follows the same two-step pattern.
  int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string Narrow(std::wstring_view wide) {
  if (wide.empty()) return {};
  int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n,
                        nullptr, nullptr);
  return out;
}

// Only the slashes change: "C:/x/y" becomes L"C:\x\y", and no long-path prefix is added.
std::wstring SystemPath(std::string_view path) {
  std::wstring out = Wide(path);
  for (auto& c : out) {
    if (c == L'/') c = L'\\';
  }
  return out;
}

std::string SlashPath(std::wstring_view path) {
  // The long-path and NT prefixes that the system's own answers carry.
  if (path.substr(0, 8) == L"\\\\?\\UNC\\") {
    // "\\?\UNC\server\share\x" is rebuilt as "\\server\share\x" and converted again, ending as
    // "//server/share/x". The rebuilt string no longer starts with a prefix, so the recursion
    // stops after one step.
    std::wstring unc = L"\\\\" + std::wstring(path.substr(8));
    return SlashPath(unc);
  }
  if (path.substr(0, 4) == L"\\\\?\\" || path.substr(0, 4) == L"\\??\\") path.remove_prefix(4);
  std::string out = Narrow(path);
  for (auto& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

// Only a drive letter with colon and slash, or two leading slashes, make a path absolute. "C:/x"
// and "\\s\x" are true; "C:x" and "/x" are false.
bool IsAbsolute(std::string_view path) {
  auto slash = [](char c) { return c == '/' || c == '\\'; };
  if (path.size() >= 3 && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
      path[1] == ':' && slash(path[2])) {
    return true;
  }
  return path.size() >= 2 && slash(path[0]) && slash(path[1]);
}

// Common codes get fixed texts in the same wording as the Linux side; any other code falls back to
// the system's message.
std::string ErrorText(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE: return "no such file or directory";
    case ERROR_ACCESS_DENIED: return "permission denied";
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return "file exists";
    case ERROR_DIR_NOT_EMPTY: return "directory not empty";
    case ERROR_DIRECTORY: return "not a directory";
    case ERROR_DIRECTORY_NOT_SUPPORTED: return "is a directory";
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_PARAMETER: return "invalid argument";
    case ERROR_NOT_SAME_DEVICE: return "invalid cross-device link";
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return "no space left on device";
    case ERROR_INVALID_HANDLE: return "bad file descriptor";
    case ERROR_LOCK_VIOLATION: return "resource temporarily unavailable";
    case ERROR_CANT_RESOLVE_FILENAME: return "too many levels of symbolic links";
    case ERROR_SHARING_VIOLATION: return "the file is in use by another process";
    case ERROR_BAD_EXE_FORMAT: return "exec format error";
    default: break;
  }
  wchar_t* text = nullptr;
  // FormatMessageW allocates the text, with language 0 letting the system pick it; LocalFree
  // releases it below.
  DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string out = n > 0 ? Narrow(std::wstring_view(text, n)) : "";
  if (text != nullptr) ::LocalFree(text);
  // The system message's trailing line break, period and spaces are trimmed, and the first letter
  // is then lower-cased unless the second is a capital too. A code with no message at all gives
  // "error <code>".
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == '.' ||
                          out.back() == ' ')) {
    out.pop_back();
  }
  if (out.empty()) return "error " + std::to_string(code);
  if (out[0] >= 'A' && out[0] <= 'Z' && !(out.size() > 1 && out[1] >= 'A' && out[1] <= 'Z')) {
    out[0] = static_cast<char>(out[0] - 'A' + 'a');
  }
  return out;
}

DWORD ErrorOfStatus(NTSTATUS status) {
  // The file-is-a-directory status is mapped by hand, so it reaches the kIsDir kind and the "is a
  // directory" text.
  if (status == kStatusFileIsADirectory) return ERROR_DIRECTORY_NOT_SUPPORTED;
  return ::RtlNtStatusToDosError(status);
}

Error PathErr(std::string_view op, std::string_view path, DWORD code) {
  // For example, "open C:/a: file exists".
  std::string message = std::string(op) + " " + std::string(path) + ": " + ErrorText(code);
  return Make(std::move(message), op, path, {}, KindOf(code), code);
}

Error LinkErr(std::string_view op, std::string_view old_path, std::string_view new_path,
              DWORD code) {
  std::string message = std::string(op) + " " + std::string(old_path) + " " +
                        std::string(new_path) + ": " + ErrorText(code);
  return Make(std::move(message), op, old_path, new_path, KindOf(code), code);
}

Error EscapeErr(std::string_view op, std::string_view path) {
  // ERROR_NOT_SAME_DEVICE is stored as the code, next to the fixed reason.
  return PathErrText(op, path, "path escapes from parent", PathError::Kind::kEscapes,
                     ERROR_NOT_SAME_DEVICE);
}

Error PathErrText(std::string_view op, std::string_view path, std::string_view reason,
                  PathError::Kind kind, DWORD code) {
  std::string message = std::string(op) + " " + std::string(path) + ": " + std::string(reason);
  return Make(std::move(message), op, path, {}, kind, code);
}

uint32_t TypeBitsOf(DWORD attributes) {
  // The reparse test comes first because a junction also carries the directory attribute, yet it
  // must come out as kTypeSymlink. Any other file gets no type bits.
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return kTypeSymlink;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return kTypeDir;
  if (attributes & FILE_ATTRIBUTE_DEVICE) return kTypeDevice;
  return 0;
}

int64_t UnixNanos(int64_t ticks) {
  constexpr int64_t kEpochTicks = 116444736000000000;  // 1601-01-01 to 1970-01-01
  // Ticks of exactly kEpochTicks give 0, and kEpochTicks + 10 give 1000 ns.
  return (ticks - kEpochTicks) * 100;
}

Result<FileInfo> InfoOf(HANDLE handle, std::string name, std::string_view path) {
  FileInfo info;
  info.name = std::move(name);
  // Pipes and character devices return with only name and type set; every other field keeps the
  // value of a default FileInfo.
  DWORD kind = ::GetFileType(handle);
  if (kind == FILE_TYPE_PIPE) {
    info.type = kTypeNamedPipe;
    return info;
  }
  if (kind == FILE_TYPE_CHAR) {
    info.type = kTypeDevice | kTypeCharDevice;
    return info;
  }
  BY_HANDLE_FILE_INFORMATION by;
  if (!::GetFileInformationByHandle(handle, &by)) return PathErr("stat", path, ::GetLastError());
  info.type = TypeBitsOf(by.dwFileAttributes);
  const bool read_only = (by.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  // Folders always read 0755 and report size 0. For files, the read-only attribute alone picks
  // 0444 or 0644.
  info.perm = info.IsDir() ? 0755 : (read_only ? 0444 : 0644);
  // Size, write time and file index each arrive as two 32-bit halves, joined as high << 32 | low.
  info.size = info.IsDir() ? 0 : static_cast<int64_t>((uint64_t(by.nFileSizeHigh) << 32) | by.nFileSizeLow);
  int64_t ticks = static_cast<int64_t>((uint64_t(by.ftLastWriteTime.dwHighDateTime) << 32) |
                                       by.ftLastWriteTime.dwLowDateTime);
  info.modTimeNs = UnixNanos(ticks);
  // Volume serial number and file index together identify the file, as device and inode do on
  // Linux.
  info.volume = by.dwVolumeSerialNumber;
  info.fileIndex = (uint64_t(by.nFileIndexHigh) << 32) | by.nFileIndexLow;
  return info;
}

NTSTATUS OpenRelative(HANDLE folder, std::wstring_view name, ACCESS_MASK access, ULONG share,
                      ULONG disposition, ULONG options, ULONG attributes, HANDLE* out,
                      PSECURITY_DESCRIPTOR security) {
  UNICODE_STRING text;
  text.Buffer = const_cast<wchar_t*>(name.data());
  // UNICODE_STRING lengths are in bytes, not characters, and the name needs no terminating zero.
  text.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  text.MaximumLength = text.Length;
  OBJECT_ATTRIBUTES object;
  // Names are compared as the file system does (case-insensitively on the usual ones).
  InitializeObjectAttributes(&object, &text, OBJ_CASE_INSENSITIVE, folder, security);
  IO_STATUS_BLOCK io{};
  // FILE_SYNCHRONOUS_IO_NONALERT needs SYNCHRONIZE access, so that right is added to whatever was
  // asked. FILE_OPEN_REPARSE_POINT opens a link itself rather than its target.
  return ::NtCreateFile(out, access | SYNCHRONIZE, &object, &io, nullptr, attributes, share,
                        disposition, options | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT,
                        nullptr, 0);
}

Result<std::vector<DirEntry>> ListFolder(HANDLE folder, size_t max, std::string_view path) {
  std::vector<DirEntry> entries;
  // Aligned for the records the system writes into it.
  auto buffer = std::make_unique<LONGLONG[]>(8 * 1024);
  const ULONG size = 8 * 1024 * sizeof(LONGLONG);
  for (;;) {
    IO_STATUS_BLOCK io{};
    // One entry per call near the limit, so that nothing listed is lost between calls.
    const bool single = max != 0;
    // The restart flag is FALSE, so each query continues from the handle's own position, and
    // repeated ListFolder calls walk the folder only once.
    NTSTATUS status = NtQueryDirectoryFile(folder, nullptr, nullptr, nullptr, &io, buffer.get(), size,
                                           FileFullDirectoryInformation, single, nullptr, FALSE);
    // Reaching the end of the listing and finding no entry at all both mean done; whatever has
    // been gathered is returned.
    if (status == kStatusNoMoreFiles || status == kStatusNoSuchFile) return entries;
    if (status < 0) return PathErr("readdir", path, ErrorOfStatus(status));
    auto* bytes = reinterpret_cast<const char*>(buffer.get());
    for (size_t offset = 0;;) {
      auto* record = reinterpret_cast<const FILE_FULL_DIR_INFORMATION*>(bytes + offset);
      std::wstring_view wname(record->FileName, record->FileNameLength / sizeof(wchar_t));
      // "." and ".." are skipped and do not count toward max. With max 2 over ".", "..", "a", "b",
      // "c", four single-entry queries yield "a" and "b", and the next ListFolder on that handle
      // starts at "c".
      if (wname != L"." && wname != L"..") {
        DirEntry entry;
        entry.name = Narrow(wname);
        entry.type = TypeBitsOf(record->FileAttributes);
        entries.push_back(std::move(entry));
        if (max != 0 && entries.size() == max) return entries;
      }
      // Records are chained by NextEntryOffset. Zero marks the last record in this buffer, after
      // which another query is issued.
      if (record->NextEntryOffset == 0) break;
      offset += record->NextEntryOffset;
    }
  }
}

std::wstring QuoteArgument(std::wstring_view arg) {
  // A non-empty argument without space, tab, newline, vertical tab or quote passes unchanged; an
  // empty one becomes "".
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    return std::wstring(arg);
  }
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      // Backslashes are only counted here, because how they are written depends on whether a quote
      // follows them.
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      // Backslashes before a quote are doubled, and the quote itself escaped.
      out.append(backslashes * 2 + 1, L'\\');
    } else {
      // Backslashes that are not followed by a quote are literal and copied unchanged.
      out.append(backslashes, L'\\');
    }
    backslashes = 0;
    out += c;
  }
  // Backslashes before the closing quote are doubled so that they do not escape it.
  out.append(backslashes * 2, L'\\');
  out += L'"';
  return out;
}

// Every argument, argv[0] included, is quoted as needed and joined with single spaces. For
// example, {"my prog", "x"} gives "my prog" x, with the first argument in quotes.
std::wstring CommandLine(const std::vector<std::string>& argv) {
  std::wstring line;
  for (size_t i = 0; i < argv.size(); ++i) {
    if (i > 0) line += L' ';
    line += QuoteArgument(Wide(argv[i]));
  }
  return line;
}

}  // namespace tavix::platform::sys
