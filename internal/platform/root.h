// The project root handle: a folder opened once, with every name resolved beneath it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "internal/base/result.h"
#include "internal/platform/file.h"

namespace tavix::platform {

// Names are relative and slash-separated. A name that would leave the folder (absolute, ".."
// climbing above it, or a link whose target lies outside) is refused with an error, never
// redirected. Links are followed only while they stay inside. Opening never blocks on a named
// pipe or a device.
class Root {
 public:
  // Opens an absolute folder path.
  static Result<std::unique_ptr<Root>> Open(const std::string& absolute_path);
  ~Root();
  Root(const Root&) = delete;
  Root& operator=(const Root&) = delete;

  // The absolute path the handle was opened on.
  const std::string& Path() const { return path_; }

  // How links on the way to a name are treated. kInside follows a link while it stays inside the
  // folder. kNone refuses every link on the way (and a final link wherever the call would follow
  // it), so a link swapped in after a caller checked the name can never redirect the call.
  enum class Links { kInside, kNone };

  // Opens a file or directory for reading.
  Result<File> OpenRead(std::string_view name, Links links = Links::kInside) const;
  // Looks a name up without following a final link.
  Result<FileInfo> Lstat(std::string_view name, Links links = Links::kInside) const;

  // The folder that OpenRegular last looked a name up in, kept open so that a run of names in one
  // folder looks that folder up once. It only ever serves the lookup before an open: every open
  // resolves the whole name from the root again.
  class LookupFolder {
   public:
    LookupFolder() = default;
    ~LookupFolder();
    LookupFolder(const LookupFolder&) = delete;
    LookupFolder& operator=(const LookupFolder&) = delete;

   private:
    friend class Root;
    void Reset();
    const Root* root_ = nullptr;
    std::string name_;
    intptr_t handle_ = -1;
  };
  struct OpenedFile {
    File file;
    FileInfo info;  // as the opened file shows it
  };
  // Opens a regular file for reading, with no link anywhere on the way (as Links::kNone). The
  // name, made of plain elements, is looked up in its folder first, so that nothing but a regular
  // file is ever opened (a named pipe or a device never is), and the file opened must be the one
  // looked up. Fails on anything else without telling why in a stable way: a caller that reports
  // the reason looks the name up with Lstat. folder, when given, is kept for the next call.
  Result<OpenedFile> OpenRegular(std::string_view name, LookupFolder* folder = nullptr) const;
  // Creates a new file for writing with the given permission bits; fails when the name exists.
  Result<File> CreateExclusive(std::string_view name, uint32_t perm,
                               Links links = Links::kInside) const;
  // Gives an existing file a second name; fails when new_name exists.
  Status Link(std::string_view existing, std::string_view new_name,
              Links links = Links::kInside) const;
  // Renames, replacing an existing target in one step.
  Status Rename(std::string_view from, std::string_view to, Links links = Links::kInside) const;
  // Removes a file or an empty directory.
  Status Remove(std::string_view name, Links links = Links::kInside) const;
  Status Mkdir(std::string_view name, uint32_t perm) const;
  // Flushes a directory's entries (after a create, link, rename or remove in it).
  Status SyncDir(std::string_view name, Links links = Links::kInside) const;

  enum class WalkAction { kContinue, kSkipDir, kStop };
  // Walks the tree below dir depth-first, each directory's entries in byte order of their
  // names. fn sees dir itself first (path dir, looked up without following a link), then each
  // entry with its relative path (joined with "/" to dir, "." not prefixed). kSkipDir returned
  // for a directory leaves it out; for any other entry it changes nothing. Links are reported,
  // never followed. An error looking up dir itself is returned. An error opening or reading a
  // directory is passed to on_error with that directory's path; on_error may stop the walk by
  // returning an error, which Walk then returns. Without on_error such an error stops the walk.
  using WalkFn = std::function<WalkAction(const std::string& path, const DirEntry& entry)>;
  using WalkErrorFn = std::function<Status(const std::string& path, const Error& err)>;
  Status Walk(std::string_view dir, const WalkFn& fn, const WalkErrorFn& on_error = nullptr) const;

  // The folder's absolute path with every link resolved.
  Result<std::string> Canonical() const;

  intptr_t Handle() const { return handle_; }

 private:
  Root(intptr_t handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  intptr_t handle_;
  std::string path_;
};

}  // namespace tavix::platform
