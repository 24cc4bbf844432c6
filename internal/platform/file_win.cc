// Open files on Windows: reading, writing, flushing and listing through a handle.
#include <utility>

#include "internal/platform/file.h"
#include "internal/platform/sys_win.h"

namespace tavix::platform {

namespace {
// File stores the handle as an intptr_t. H turns it back into a HANDLE for the Win32 calls.
HANDLE H(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }
// INVALID_HANDLE_VALUE is -1, the closed value of every File.
bool Open(intptr_t handle) { return handle != -1 && handle != 0; }
}  // namespace

// The moved-from File gets -1, so its destructor and Close treat it as closed and the handle keeps
// a single owner.
File::File(File&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), name_(std::move(other.name_)) {}

// The handle held so far is closed before the other one is taken over. The self-check keeps a
// self-move from closing the handle it would keep.
File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (Open(handle_)) ::CloseHandle(H(handle_));
    handle_ = std::exchange(other.handle_, -1);
    name_ = std::move(other.name_);
  }
  return *this;
}

File::~File() {
  if (Open(handle_)) ::CloseHandle(H(handle_));
}

// Adopt takes ownership of a handle that is already open, and the destructor will close it. name_
// serves error messages and Stat.
File File::Adopt(intptr_t handle, std::string name) {
  File f;
  f.handle_ = handle;
  f.name_ = std::move(name);
  return f;
}

bool File::IsOpen() const { return Open(handle_); }

Result<size_t> File::Read(char* buffer, size_t size) {
  if (!Open(handle_)) return sys::PathErr("read", name_, ERROR_INVALID_HANDLE);
  // ReadFile takes a DWORD count, so one call reads at most 1 GiB. Callers that need more must
  // loop on the returned count.
  DWORD want = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
  DWORD got = 0;
  if (!::ReadFile(H(handle_), buffer, want, &got, nullptr)) {
    DWORD code = ::GetLastError();
    // The writer of a pipe closed its end: the end of the data.
    if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) return size_t{0};
    return sys::PathErr("read", name_, code);
  }
  return static_cast<size_t>(got);
}

Status File::WriteAll(std::string_view data) {
  if (!Open(handle_)) return sys::PathErr("write", name_, ERROR_INVALID_HANDLE);
  while (!data.empty()) {
    // The same 1 GiB cap applies per call. The loop drops the bytes written and continues until
    // the view is empty.
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size(), 1u << 30));
    DWORD done = 0;
    if (!::WriteFile(H(handle_), data.data(), chunk, &done, nullptr)) {
      return sys::PathErr("write", name_, ::GetLastError());
    }
    // A write that succeeds with zero bytes would otherwise loop forever, so it is reported as a
    // write fault.
    if (done == 0) return sys::PathErr("write", name_, ERROR_WRITE_FAULT);
    data.remove_prefix(done);
  }
  return OkStatus();
}

Status File::Sync() {
  if (!Open(handle_)) return sys::PathErr("sync", name_, ERROR_INVALID_HANDLE);
  if (!::FlushFileBuffers(H(handle_))) {
    DWORD code = ::GetLastError();
    // A folder or a handle without write access has nothing of ours to flush.
    if (code == ERROR_ACCESS_DENIED || code == ERROR_INVALID_FUNCTION) return OkStatus();
    return sys::PathErr("sync", name_, code);
  }
  return OkStatus();
}

Status File::Chmod(uint32_t perm) {
  if (!Open(handle_)) return sys::PathErr("chmod", name_, ERROR_INVALID_HANDLE);
  FILE_BASIC_INFO basic{};
  if (!::GetFileInformationByHandleEx(H(handle_), FileBasicInfo, &basic, sizeof basic)) {
    return sys::PathErr("chmod", name_, ::GetLastError());
  }
  // The owner-write bit is the one the system keeps: as the read-only attribute.
  DWORD attributes = basic.FileAttributes;
  // Only the 0200 bit is consulted. Perm 0640 clears the read-only attribute, 0444 sets it, and
  // all other bits are ignored.
  if (perm & 0200) {
    attributes &= ~DWORD(FILE_ATTRIBUTE_READONLY);
  } else {
    attributes |= FILE_ATTRIBUTE_READONLY;
  }
  // In FILE_BASIC_INFO a zero FileAttributes means "leave unchanged". Clearing the last attribute
  // therefore has to be written as FILE_ATTRIBUTE_NORMAL.
  if (attributes == 0) attributes = FILE_ATTRIBUTE_NORMAL;
  // Zeroed time fields ask the system to keep the existing times, so only the attributes change.
  basic = FILE_BASIC_INFO{};
  basic.FileAttributes = attributes;
  if (!::SetFileInformationByHandle(H(handle_), FileBasicInfo, &basic, sizeof basic)) {
    return sys::PathErr("chmod", name_, ::GetLastError());
  }
  return OkStatus();
}

Result<FileInfo> File::Stat() const {
  if (!Open(handle_)) return sys::PathErr("stat", name_, ERROR_INVALID_HANDLE);
  // FileInfo.name gets the last element of name_, so a file opened as "d/out" reports "out".
  auto [parent, base] = sys::SplitParent(name_);
  return sys::InfoOf(H(handle_), base, name_);
}

Result<std::vector<DirEntry>> File::ReadDir(size_t max) {
  if (!Open(handle_)) return sys::PathErr("readdir", name_, ERROR_INVALID_HANDLE);
  return sys::ListFolder(H(handle_), max, name_);
}

Status File::Close() {
  if (!Open(handle_)) return sys::PathErr("close", name_, ERROR_INVALID_HANDLE);
  // The handle is marked closed before CloseHandle runs. Even a failed close leaves the File
  // closed, and a second Close then reports an invalid handle.
  HANDLE h = H(std::exchange(handle_, -1));
  if (!::CloseHandle(h)) return sys::PathErr("close", name_, ::GetLastError());
  return OkStatus();
}

}  // namespace tavix::platform
