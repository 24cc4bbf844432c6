// Error texts, mode bits and small descriptor helpers of the Linux platform layer.
#include "internal/platform/sys_linux.h"

#include <dirent.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "internal/base/crypto.h"

namespace tavix::platform::sys {
namespace {

// Sorts an errno into the PathError kinds. ENOTEMPTY counts as kExist, and any number not listed
// becomes kOther.
PathError::Kind KindOf(int code) {
  switch (code) {
    case ENOENT: return PathError::Kind::kNotExist;
    case EEXIST:
    case ENOTEMPTY: return PathError::Kind::kExist;
    case EACCES:
    case EPERM: return PathError::Kind::kPermission;
    case ENOTDIR: return PathError::Kind::kNotDir;
    case EISDIR: return PathError::Kind::kIsDir;
    case EWOULDBLOCK: return PathError::Kind::kWouldBlock;
    default: return PathError::Kind::kOther;
  }
}

// Builds the Error from its message and a shared PathError detail holding the op, both paths, the
// kind and the raw code.
Error Make(std::string message, std::string_view op, std::string_view path,
           std::string_view otherPath, PathError::Kind kind, int code) {
  auto detail = std::make_shared<PathError>();
  detail->op = std::string(op);
  detail->path = std::string(path);
  detail->otherPath = std::string(otherPath);
  detail->kind = kind;
  detail->code = code;
  return Error(std::move(message), std::move(detail));
}

}  // namespace

std::string ErrnoText(int code) {
  // The C library's untranslated texts, with the first letter in lower case; the one text that
  // reads differently elsewhere is kept as users know it.
  if (code == ESTALE) return "stale NFS file handle";
  const char* text = strerrordesc_np(code);
  // A number the C library has no description for is shown as, for example, "errno 4000".
  if (text == nullptr) return "errno " + std::to_string(code);
  std::string out(text);
  // Lower-cases the first letter only when the second is not also a capital. So "No such file or
  // directory" becomes "no such file or directory", while a text opening with an acronym keeps it.
  if (!out.empty() && out[0] >= 'A' && out[0] <= 'Z' && !(out.size() > 1 && out[1] >= 'A' && out[1] <= 'Z')) {
    out[0] = static_cast<char>(out[0] - 'A' + 'a');
  }
  return out;
}

Error PathErr(std::string_view op, std::string_view path, int code) {
  std::string message(op);
  message += ' ';
  message += path;
  message += ": ";
  message += ErrnoText(code);
  // For example, op "open", path "a/b" and ENOENT give "open a/b: no such file or directory", of
  // kind kNotExist.
  return Make(std::move(message), op, path, {}, KindOf(code), code);
}

Error LinkErr(std::string_view op, std::string_view old_path, std::string_view new_path,
              int code) {
  std::string message(op);
  message += ' ';
  message += old_path;
  message += ' ';
  message += new_path;
  message += ": ";
  message += ErrnoText(code);
  // old_path is stored as path and new_path as otherPath.
  return Make(std::move(message), op, old_path, new_path, KindOf(code), code);
}

Error EscapeErr(std::string_view op, std::string_view path) {
  // EXDEV is stored as the code, while the message carries the fixed reason rather than EXDEV's
  // own text.
  return PathErrText(op, path, "path escapes from parent", PathError::Kind::kEscapes, EXDEV);
}

Error PathErrText(std::string_view op, std::string_view path, std::string_view reason,
                  PathError::Kind kind, int code) {
  std::string message(op);
  message += ' ';
  message += path;
  message += ": ";
  message += reason;
  return Make(std::move(message), op, path, {}, kind, code);
}

// Only the S_IFMT bits decide. A regular file has no type bits, a character device carries both
// device bits, and any other type is kTypeIrregular.
uint32_t TypeBits(mode_t mode) {
  switch (mode & S_IFMT) {
    case S_IFREG: return 0;
    case S_IFDIR: return kTypeDir;
    case S_IFLNK: return kTypeSymlink;
    case S_IFIFO: return kTypeNamedPipe;
    case S_IFSOCK: return kTypeSocket;
    case S_IFBLK: return kTypeDevice;
    case S_IFCHR: return kTypeDevice | kTypeCharDevice;
    default: return kTypeIrregular;
  }
}

// The same mapping applies to a directory entry's d_type. DT_UNKNOWN, which some file systems
// report, falls to kTypeIrregular.
uint32_t TypeBitsFromDirentType(unsigned char d_type) {
  switch (d_type) {
    case DT_REG: return 0;
    case DT_DIR: return kTypeDir;
    case DT_LNK: return kTypeSymlink;
    case DT_FIFO: return kTypeNamedPipe;
    case DT_SOCK: return kTypeSocket;
    case DT_BLK: return kTypeDevice;
    case DT_CHR: return kTypeDevice | kTypeCharDevice;
    default: return kTypeIrregular;
  }
}

FileInfo InfoFromStat(const struct stat& st, std::string name) {
  FileInfo info;
  info.name = std::move(name);
  info.type = TypeBits(st.st_mode);
  // Only the nine permission bits are kept; setuid, setgid and sticky are dropped.
  info.perm = st.st_mode & 0777;
  info.size = st.st_size;
  // For example, 2 s and 5 ns give 2000000005.
  info.modTimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  // Device and inode number together identify the file on this host.
  info.volume = st.st_dev;
  info.fileIndex = st.st_ino;
  return info;
}

Fd& Fd::operator=(Fd&& other) noexcept {
  // The self check keeps x = std::move(x) from closing the descriptor it still holds.
  if (this != &other) Reset(other.Release());
  return *this;
}

void Fd::Reset(int fd) {
  // close() is not repeated after EINTR: on Linux the descriptor is gone either way.
  if (fd_ >= 0) ::close(fd_);
  // Reset() with no argument leaves the Fd empty (-1).
  fd_ = fd;
}

int WriteFully(int fd, std::string_view data) {
  while (!data.empty()) {
    // A write cut short by a signal before anything was written is simply repeated.
    ssize_t n = RetryEintr([&] { return ::write(fd, data.data(), data.size()); });
    if (n < 0) return errno;
    // A zero-byte write would make the loop spin forever, so it is reported as EIO.
    if (n == 0) return EIO;
    // Short writes advance the view: 10 bytes with 4 written leave 6 for the next round.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

Result<std::string> RandomSuffix() {
  // 8 random bytes give 16 hex digits. A failure of the random source is passed up unchanged.
  auto bytes = RandomBytes(8);
  if (!bytes.ok()) return bytes.error();
  return HexEncode(*bytes);
}

std::pair<std::string, std::string> SplitParent(std::string_view path) {
  size_t slash = path.rfind('/');
  // A name without any slash has an empty parent: "c" gives "" and "c".
  if (slash == std::string_view::npos) return {"", std::string(path)};
  std::string_view parent = path.substr(0, slash);
  // Keep "/" for a name directly under the file-system root, and drop doubled slashes.
  while (parent.size() > 1 && parent.back() == '/') parent.remove_suffix(1);
  // "/a" gives "/" and "a", and "a//b" gives "a" and "b". A trailing slash gives an empty name:
  // "a/" gives "a" and "".
  if (parent.empty()) parent = "/";
  return {std::string(parent), std::string(path.substr(slash + 1))};
}

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  // The parts are views into path, so path must outlive this call; they are joined into a new
  // string only at the end.
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view elem = path.substr(i, j - i);
    i = j + 1;
    if (elem.empty() || elem == ".") continue;
    if (elem == "..") {
      // ".." cancels the previous real element. With nothing to cancel, it is kept in a relative
      // path and dropped at the root: "a/../../b" gives "../b", and "/../b" gives "/b".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(elem);
      }
      continue;
    }
    parts.push_back(elem);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  // When everything cancels out, as in "a/..", the result is ".".
  if (out.empty()) return ".";
  return out;
}

}  // namespace tavix::platform::sys
