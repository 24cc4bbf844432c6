// Open files and their information, independent of the operating system.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"

namespace tavix::platform {

// Type bits of an entry; none set means a regular file.
enum FileType : uint32_t {
  kTypeDir = 1u << 0,
  kTypeSymlink = 1u << 1,
  kTypeNamedPipe = 1u << 2,
  kTypeSocket = 1u << 3,
  kTypeDevice = 1u << 4,
  kTypeCharDevice = 1u << 5,
  kTypeIrregular = 1u << 6,
};

struct FileInfo {
  std::string name;         // last element of the name it was looked up by
  uint32_t type = 0;        // FileType bits
  uint32_t perm = 0;        // the low nine permission bits
  int64_t size = 0;
  int64_t modTimeNs = 0;    // modification time, nanoseconds since 1970-01-01 UTC
  uint64_t volume = 0;      // identifies the file system holding the file
  uint64_t fileIndex = 0;   // identifies the file within its volume

  bool IsDir() const { return (type & kTypeDir) != 0; }
  bool IsRegular() const { return type == 0; }
  bool IsSymlink() const { return (type & kTypeSymlink) != 0; }
};

// Volume, high and low half of the file index and modification time as "%x:%x:%x:%x".
// Renaming keeps a file's identity; a new file under the same name gets another.
std::string FileIdentity(const FileInfo& info);

// Same volume and file index.
bool SameFile(const FileInfo& a, const FileInfo& b);

struct DirEntry {
  std::string name;
  uint32_t type = 0;  // FileType bits, as the directory listing reports them
  bool IsDir() const { return (type & kTypeDir) != 0; }
};

// What went wrong in a file-system call, recognisable through wrapping with As<PathError>().
// The message reads "<op> <path>: <reason>", e.g. "open src/a.go: no such file or directory".
// A link or rename names both paths: "rename a.go b.go: file exists".
struct PathError : ErrorDetail {
  enum class Kind { kOther, kNotExist, kExist, kPermission, kEscapes, kNotDir, kIsDir, kWouldBlock };
  std::string op;
  std::string path;
  Kind kind = Kind::kOther;
  int code = 0;            // the operating system's error number
  std::string otherPath;   // the second name of a link or rename; empty otherwise
};

bool IsNotExist(const Error& err);
bool IsExist(const Error& err);
// A name refused because it would leave the folder it is resolved in.
bool IsPathEscape(const Error& err);

// An open file or directory, closed when destroyed. Move-only.
class File {
 public:
  File() = default;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  bool IsOpen() const;
  const std::string& Name() const { return name_; }

  // Reads up to size bytes; 0 at the end of the file.
  Result<size_t> Read(char* buffer, size_t size);
  // Reads until the end of the file or until more than limit bytes have arrived, keeping at most
  // limit + 1 bytes so that the caller can tell "exactly limit" from "more than limit".
  Result<std::string> ReadUpTo(size_t limit);
  Status WriteAll(std::string_view data);
  // Flushes the file's data and metadata to stable storage.
  Status Sync();
  Status Chmod(uint32_t perm);
  // Information from the open handle (never from the name).
  Result<FileInfo> Stat() const;
  // Lists a directory: at most max entries (0: all of them), in the order the file system
  // returns them, without "." and "..". A later call continues where the last one stopped; an
  // empty list means the end.
  Result<std::vector<DirEntry>> ReadDir(size_t max);
  Status Close();

  // Implementation detail for the platform layer.
  static File Adopt(intptr_t handle, std::string name);
  intptr_t Handle() const { return handle_; }

 private:
  intptr_t handle_ = -1;
  std::string name_;
};

}  // namespace tavix::platform
