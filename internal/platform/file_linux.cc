// Open files on Linux: reading, writing, flushing and listing through a descriptor.
#include "internal/platform/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <utility>

#include "internal/platform/sys_linux.h"

namespace tavix::platform {

namespace {

// Lower-case hexadecimal with no prefix, the form FileIdentity builds its fields from.
std::string Hex(uint64_t value) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%" PRIx64, value);
  return buf;
}

std::string SignedHex(int64_t value) {
  if (value >= 0) return Hex(static_cast<uint64_t>(value));
  return "-" + Hex(0 - static_cast<uint64_t>(value));
}

const PathError* PathDetail(const Error& err) { return As<PathError>(err); }

// One record of getdents64; the structure is not exported by the C library headers.
struct LinuxDirent64 {
  uint64_t d_ino;
  int64_t d_off;
  // d_reclen covers the fixed fields, the null-terminated name and padding, so records are walked
  // by d_reclen rather than by name length.
  unsigned short d_reclen;
  // One of the DT_ values, or DT_UNKNOWN when the file system does not report types.
  unsigned char d_type;
  char d_name[];
};

}  // namespace

std::string FileIdentity(const FileInfo& info) {
  return Hex(info.volume) + ":" + Hex(info.fileIndex >> 32) + ":" +
         Hex(info.fileIndex & 0xffffffffu) + ":" + SignedHex(info.modTimeNs);
}

bool SameFile(const FileInfo& a, const FileInfo& b) {
  return a.volume == b.volume && a.fileIndex == b.fileIndex;
}

bool IsNotExist(const Error& err) {
  auto* d = PathDetail(err);
  return d != nullptr && d->kind == PathError::Kind::kNotExist;
}

bool IsExist(const Error& err) {
  auto* d = PathDetail(err);
  return d != nullptr && d->kind == PathError::Kind::kExist;
}

bool IsPathEscape(const Error& err) {
  auto* d = PathDetail(err);
  return d != nullptr && d->kind == PathError::Kind::kEscapes;
}

// The moved-from File is left with handle -1, so its destructor closes nothing.
File::File(File&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), name_(std::move(other.name_)) {}

// Self-assignment changes nothing; otherwise our own descriptor is closed before the other's is
// taken over.
File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    handle_ = std::exchange(other.handle_, -1);
    name_ = std::move(other.name_);
  }
  return *this;
}

File::~File() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

// The File takes ownership: it closes handle when destroyed or closed.
File File::Adopt(intptr_t handle, std::string name) {
  File f;
  f.handle_ = handle;
  f.name_ = std::move(name);
  return f;
}

bool File::IsOpen() const { return handle_ >= 0; }

Result<size_t> File::Read(char* buffer, size_t size) {
  // A closed File reports EBADF as a path error instead of passing -1 to the system.
  if (handle_ < 0) return sys::PathErr("read", name_, EBADF);
  ssize_t n = sys::RetryEintr([&] { return ::read(static_cast<int>(handle_), buffer, size); });
  if (n < 0) return sys::PathErr("read", name_, errno);
  return static_cast<size_t>(n);
}

Result<std::string> File::ReadUpTo(size_t limit) {
  std::string out;
  // SIZE_MAX is kept because limit + 1 would wrap to zero and end the loop at once.
  size_t want = limit == SIZE_MAX ? limit : limit + 1;
  size_t chunk = 64 * 1024;
  while (out.size() < want) {
    size_t step = std::min(chunk, want - out.size());
    size_t old = out.size();
    out.resize(old + step);
    auto n = Read(out.data() + old, step);
    if (!n.ok()) return n.error();
    out.resize(old + *n);
    if (*n == 0) break;
  }
  return out;
}

Status File::WriteAll(std::string_view data) {
  if (handle_ < 0) return sys::PathErr("write", name_, EBADF);
  // WriteFully reports failure as an error number rather than through errno; zero means success.
  int code = sys::WriteFully(static_cast<int>(handle_), data);
  if (code != 0) return sys::PathErr("write", name_, code);
  return OkStatus();
}

Status File::Sync() {
  if (handle_ < 0) return sys::PathErr("sync", name_, EBADF);
  if (sys::RetryEintr([&] { return ::fsync(static_cast<int>(handle_)); }) != 0) {
    return sys::PathErr("sync", name_, errno);
  }
  return OkStatus();
}

Status File::Chmod(uint32_t perm) {
  if (handle_ < 0) return sys::PathErr("chmod", name_, EBADF);
  // Only the low twelve bits, permissions plus setuid, setgid and sticky, reach fchmod.
  if (sys::RetryEintr([&] { return ::fchmod(static_cast<int>(handle_), perm & 07777); }) != 0) {
    return sys::PathErr("chmod", name_, errno);
  }
  return OkStatus();
}

Result<FileInfo> File::Stat() const {
  if (handle_ < 0) return sys::PathErr("stat", name_, EBADF);
  struct stat st;
  if (::fstat(static_cast<int>(handle_), &st) != 0) return sys::PathErr("stat", name_, errno);
  // The name in the result is the last element of the name the file was opened by; fstat itself
  // reports no name.
  auto [parent, base] = sys::SplitParent(name_);
  return sys::InfoFromStat(st, base);
}

Result<std::vector<DirEntry>> File::ReadDir(size_t max) {
  if (handle_ < 0) return sys::PathErr("readdir", name_, EBADF);
  const int fd = static_cast<int>(handle_);
  std::vector<DirEntry> entries;
  // Aligned for the record struct so its fields can be read in place; 32 KiB holds many records
  // per system call.
  alignas(LinuxDirent64) char buffer[32 * 1024];
  for (;;) {
    ssize_t n = sys::RetryEintr([&] { return ::getdents64(fd, buffer, sizeof buffer); });
    if (n < 0) return sys::PathErr("readdir", name_, errno);
    // A zero-length result means the directory is read to its end; what was gathered so far,
    // possibly nothing, is returned.
    if (n == 0) return entries;
    for (ssize_t pos = 0; pos < n;) {
      auto* d = reinterpret_cast<LinuxDirent64*>(buffer + pos);
      // pos moves past the record before any continue, so skipped entries never stall the loop.
      pos += d->d_reclen;
      std::string_view name(d->d_name);
      if (name == "." || name == "..") continue;
      DirEntry entry;
      entry.name = std::string(name);
      // Without a type from the file system, fstatat looks the entry up relative to the directory
      // without following a symlink, so a link is still reported as a link.
      if (d->d_type == DT_UNKNOWN) {
        struct stat st;
        if (::fstatat(fd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
          if (errno == ENOENT) continue;  // removed since it was listed
          return sys::PathErr("readdir", name_, errno);
        }
        entry.type = sys::TypeBits(st.st_mode);
      } else {
        entry.type = sys::TypeBitsFromDirentType(d->d_type);
      }
      entries.push_back(std::move(entry));
      // max 0 means no limit; d_off is the position just after this record, and seeking is needed
      // only when unread records remain in this block.
      if (max != 0 && entries.size() == max) {
        // Entries of this block beyond the limit are read again by the next call.
        if (pos < n && ::lseek(fd, d->d_off, SEEK_SET) < 0) {
          return sys::PathErr("readdir", name_, errno);
        }
        return entries;
      }
    }
  }
}

Status File::Close() {
  if (handle_ < 0) return sys::PathErr("close", name_, EBADF);
  // The handle is cleared before close, so the File counts as closed even if close fails and the
  // destructor will not close it again.
  int fd = static_cast<int>(std::exchange(handle_, -1));
  // On Linux the descriptor is released even when close returns EINTR, so that case is treated as
  // success.
  if (::close(fd) != 0 && errno != EINTR) return sys::PathErr("close", name_, errno);
  return OkStatus();
}

}  // namespace tavix::platform
