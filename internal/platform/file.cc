// What open files and their information mean on every system.
#include "internal/platform/file.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

namespace tavix::platform {

namespace {

// Lower-case hexadecimal with no prefix or padding, e.g. 255 gives "ff".
std::string Hex(uint64_t value) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%" PRIx64, value);
  return buf;
}

// A negative value is written as "-" and its magnitude; negating in unsigned arithmetic keeps
// INT64_MIN valid, giving "-8000000000000000".
std::string SignedHex(int64_t value) {
  if (value >= 0) return Hex(static_cast<uint64_t>(value));
  return "-" + Hex(0 - static_cast<uint64_t>(value));
}

const PathError* PathDetail(const Error& err) { return As<PathError>(err); }

}  // namespace

// E.g. volume 0x803, file index 0x100000002 and time 1500 ns give "803:1:2:5dc".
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

// One byte more than limit is requested so an over-long file comes back with limit + 1 bytes;
// SIZE_MAX stays as is because adding one would wrap to zero. Each 64 KiB step grows the string
// before the read and shrinks it to what arrived.
Result<std::string> File::ReadUpTo(size_t limit) {
  std::string out;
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

}  // namespace tavix::platform
