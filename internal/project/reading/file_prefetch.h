// Reads a list of project files ahead of the caller on a few worker threads and hands them over
// in list order, so that a scan waits on the disk and the system calls as little as possible.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

#include "internal/platform/root.h"

namespace tavix::project {

struct VerifiedDirs;

// The bytes read from one file, in a buffer the read fills without clearing it first.
class ReadBytes {
 public:
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::string_view view() const { return {bytes_.get(), size_}; }
  operator std::string_view() const { return view(); }

  size_t capacity() const { return capacity_; }
  char* buffer() { return bytes_.get(); }
  // Room for n bytes, keeping the bytes held so far.
  void Reserve(size_t n);
  // Keeps the first n bytes (n at most the capacity).
  void SetSize(size_t n) { size_ = n; }

 private:
  std::unique_ptr<char[]> bytes_;
  size_t capacity_ = 0;
  size_t size_ = 0;
};

struct PrefetchedFile {
  bool opened = false;      // a regular file reached without links, as openProjectSource requires
  int64_t size = 0;         // its size when opened
  bool readFailed = false;
  ReadBytes data;           // at most limit + 1 bytes; empty when size exceeded limit
  bool validText = false;  // data is plain text
  std::shared_ptr<const void> prepared;  // what prepare made of a complete plain text
};

// Work done on a worker thread for each file read completely as plain text.
using PrefetchPrepare =
    std::function<std::shared_ptr<const void>(const std::string& path, std::string_view text)>;

class FilePrefetcher {
 public:
  // Reads files of at most limit bytes (a larger one is opened but not read), at most window
  // files ahead of the last one taken, and starts no further file while the files read and not
  // taken hold max_held_bytes or more (so at most that plus one file per thread is held).
  FilePrefetcher(const platform::Root& root, std::vector<std::string> paths, size_t limit,
                 size_t window, size_t max_held_bytes, int threads,
                 PrefetchPrepare prepare = nullptr);
  ~FilePrefetcher();
  FilePrefetcher(const FilePrefetcher&) = delete;
  FilePrefetcher& operator=(const FilePrefetcher&) = delete;

  size_t size() const { return paths_.size(); }
  const std::string& path(size_t i) const { return paths_[i]; }

  // The file at index i; indexes must be taken in increasing order. Files skipped over are
  // dropped.
  PrefetchedFile Take(size_t i);

  // Waits until every worker has read as far ahead as the bounds allow (each is asleep waiting
  // for room, or has nothing left to read), so that what was read ahead can be observed.
  void WaitUntilIdle();

 private:
  void Work();
  // Whether sleeping workers may go on: half of the window and half of the bytes are free.
  bool RoomAgain() const;
  // Drops a file the caller skipped.
  void Drop(size_t i);
  PrefetchedFile ReadOne(const std::string& path, VerifiedDirs& verified) const;

  const platform::Root& root_;
  const std::vector<std::string> paths_;
  const size_t limit_;
  const size_t window_;
  const size_t max_held_bytes_;
  const PrefetchPrepare prepare_;

  // Workers sleep once they are a whole window (or the bytes) ahead and wake when half of it was
  // taken, and the caller is woken only for the file it waits for: few wake-ups per file.
  std::mutex mu_;
  std::condition_variable work_;
  std::condition_variable done_;
  std::condition_variable idle_;  // a worker went to sleep or returned
  size_t next_ = 0;   // next index a worker claims
  size_t taken_ = 0;  // indexes below this are handed over or dropped
  size_t held_bytes_ = 0;             // bytes of the files read and not taken
  size_t sleeping_ = 0;               // workers waiting for room in the window
  size_t finished_ = 0;               // workers that have returned
  size_t awaited_ = SIZE_MAX;         // the index the caller waits for
  bool stopping_ = false;
  std::vector<std::unique_ptr<PrefetchedFile>> ready_;  // by index; null until read
  std::vector<std::thread> workers_;
};

}  // namespace tavix::project
