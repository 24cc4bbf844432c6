// Managed installation folders and files, checked without following links.
#include "internal/release/managed_files.h"

#include <cerrno>
#include <memory>

#include "internal/base/crypto.h"
#include "internal/base/format.h"

namespace tavix::release {
namespace {

// Only errors carrying a PathError detail are examined. Any other error gives false.
bool HasKind(const Error& err, platform::PathError::Kind kind) {
  auto* detail = As<platform::PathError>(err);
  return detail != nullptr && detail->kind == kind;
}

// Opening a name with O_NOFOLLOW-style rules fails this way when the entry was swapped for a
// link or another type after its status was taken.
bool SwappedEntry(const Error& err) {
  auto* detail = As<platform::PathError>(err);
  // The code is compared with errno values. These two are the ones a no-follow open gives for a
  // link or a non-directory in the path.
  return detail != nullptr && (detail->code == ELOOP || detail->code == ENOTDIR);
}

}  // namespace

Result<platform::InstallFolder> managedDirectory(const platform::InstallFolder& folder,
                                                 std::string_view name, bool create) {
  std::string path = folder.Join(name);
  if (create) {
    // Any existing entry is accepted at this point, whatever its kind. The Lstat below then
    // refuses an existing file or link with "must be a managed directory" rather than an exist
    // error.
    Status made = folder.Mkdir(name, 0700);
    if (!made.ok() && !HasKind(made.error(), platform::PathError::Kind::kExist)) {
      return made.error();
    }
  }
  // Lstat does not follow links, so a link to a directory is refused. A missing entry returns the
  // lstat error unchanged, e.g. "lstat <path>: no such file or directory".
  platform::FileInfo info = TAVIX_TRY(folder.Lstat(name));
  if (!info.IsDir()) return Errorf("%s must be a managed directory", path);
  Result<platform::InstallFolder> opened = folder.OpenFolder(name);
  // If the entry changed between Lstat and the open, it is reported like the status check. Any
  // other open error is returned unchanged.
  if (!opened.ok() && SwappedEntry(opened.error())) {
    return Errorf("%s must be a managed directory", path);
  }
  return opened;
}

Result<platform::File> openRegularFile(const platform::InstallFolder& folder,
                                                std::string_view name) {
  std::string path = folder.Join(name);
  platform::FileInfo info = TAVIX_TRY(folder.Lstat(name));
  if (!info.IsRegular()) return Errorf("%s must be a regular file", path);
  Result<platform::File> file = folder.OpenFile(name);
  if (!file.ok()) {
    if (SwappedEntry(file.error())) return Errorf("%s must be a regular file", path);
    return file.error();
  }
  platform::FileInfo opened = TAVIX_TRY(file->Stat());
  // The opened handle's volume and file index must match the earlier Lstat. This way, another
  // regular file swapped in between the status and the open is refused too.
  if (!opened.IsRegular() || opened.volume != info.volume || opened.fileIndex != info.fileIndex) {
    return Errorf("%s must be a regular file", path);
  }
  return file;
}

Result<std::string> installedDigest(platform::File& file) {
  // The file is hashed in 64 KiB blocks through a heap buffer, not the stack.
  constexpr size_t kBlock = 1 << 16;
  auto buffer = std::make_unique<char[]>(kBlock);
  Sha256 hash;
  size_t total = 0;
  // One byte past the limit is enough to tell "exactly the limit" from "too large".
  while (total <= kMaxExecutableBytes) {
    // Each read asks at most for what remains up to the limit plus one, so at most
    // kMaxExecutableBytes + 1 bytes are ever read. When total equals the limit, want is 1.
    size_t want = std::min(kBlock, kMaxExecutableBytes + 1 - total);
    size_t n = TAVIX_TRY(file.Read(buffer.get(), want));
    if (n == 0) break;
    hash.Update(std::string_view(buffer.get(), n));
    total += n;
  }
  // A total above the limit means the file is longer than 48 MiB. Its partial hash is discarded.
  if (total > kMaxExecutableBytes) return Error("installed executable exceeds the size limit");
  Sha256Digest digest = hash.Finish();
  return HexEncode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

}  // namespace tavix::release
