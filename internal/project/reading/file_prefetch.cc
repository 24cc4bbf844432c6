#include "internal/project/reading/file_prefetch.h"

#include "internal/project/paths.h"
#include "internal/project/snapshot.h"

#include <algorithm>
#include <cstring>

namespace tavix::project {

void ReadBytes::Reserve(size_t n) {
  if (n <= capacity_) return;
  // Left uninitialised: reads fill what is kept.
  std::unique_ptr<char[]> bigger(new char[n]);
  if (size_ > 0) std::memcpy(bigger.get(), bytes_.get(), size_);
  bytes_ = std::move(bigger);
  capacity_ = n;
}

FilePrefetcher::FilePrefetcher(const platform::Root& root, std::vector<std::string> paths,
                               size_t limit, size_t window, size_t max_held_bytes, int threads,
                               PrefetchPrepare prepare)
    : root_(root),
      paths_(std::move(paths)),
      limit_(limit),
      window_(window),
      max_held_bytes_(max_held_bytes),
      prepare_(std::move(prepare)),
      ready_(paths_.size()) {
  for (int t = 0; t < threads && static_cast<size_t>(t) < paths_.size(); ++t) {
    workers_.emplace_back([this] { Work(); });
  }
}

FilePrefetcher::~FilePrefetcher() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  work_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

void FilePrefetcher::Work() {
  VerifiedDirs verified;  // per worker, so no lock is held while a file is opened
  std::unique_lock lock(mu_);
  while (true) {
    if (next_ < taken_) next_ = taken_;  // the caller skipped past these
    if (stopping_ || next_ >= paths_.size()) {
      ++finished_;
      idle_.notify_all();
      return;
    }
    if (next_ >= taken_ + window_ || held_bytes_ >= max_held_bytes_) {
      ++sleeping_;
      idle_.notify_all();
      work_.wait(lock, [&] { return stopping_ || RoomAgain(); });
      --sleeping_;
      continue;
    }
    const size_t index = next_++;
    // Read unlocked: the caller keeps taking files that are ready meanwhile.
    lock.unlock();
    auto file = std::make_unique<PrefetchedFile>(ReadOne(paths_[index], verified));
    lock.lock();
    // A file the caller skipped while it was read is dropped here rather than held.
    if (index >= taken_) {
      held_bytes_ += file->data.size();
      ready_[index] = std::move(file);
    }
    if (awaited_ == index) done_.notify_one();
  }
}

PrefetchedFile FilePrefetcher::ReadOne(const std::string& path, VerifiedDirs& verified) const {
  PrefetchedFile out;
  Result<OpenSource> open = openProjectSource(root_, path, &verified);
  if (!open.ok()) return out;
  out.opened = true;
  out.size = open->info.size;
  if (out.size < 0 || static_cast<size_t>(out.size) > limit_) {
    (void)open->file.Close();
    return out;
  }
  // Room for the whole file and one byte more, which shows a file that grew while read.
  const size_t most = limit_ + 1;
  out.data.Reserve(std::min(most, static_cast<size_t>(out.size) + 1));
  size_t got = 0;
  while (got < most) {
    if (got == out.data.capacity()) out.data.Reserve(std::min(most, out.data.capacity() * 2));
    Result<size_t> n = open->file.Read(out.data.buffer() + got, out.data.capacity() - got);
    if (!n.ok()) {
      out.readFailed = true;
      break;
    }
    if (*n == 0) break;
    got += *n;
    out.data.SetSize(got);
  }
  (void)open->file.Close();
  out.validText = !out.readFailed && validContent(out.data);
  if (prepare_ && out.validText && out.data.size() <= limit_) out.prepared = prepare_(path, out.data);
  return out;
}

void FilePrefetcher::WaitUntilIdle() {
  std::unique_lock lock(mu_);
  // A worker counted as sleeping is blocked in its wait (a wait that could go on at once never
  // blocks). While there is room again, sleepers were woken by Take and are about to read on.
  idle_.wait(lock, [&] {
    return sleeping_ + finished_ == workers_.size() && (sleeping_ == 0 || !RoomAgain());
  });
}

// Sleeping workers wake once half the window and half the bytes are free again, not for every
// file taken.
bool FilePrefetcher::RoomAgain() const {
  return next_ + window_ / 2 < taken_ + window_ && held_bytes_ <= max_held_bytes_ / 2;
}

void FilePrefetcher::Drop(size_t i) {
  if (ready_[i] == nullptr) return;
  held_bytes_ -= ready_[i]->data.size();
  ready_[i].reset();
}

PrefetchedFile FilePrefetcher::Take(size_t i) {
  std::unique_lock lock(mu_);
  for (size_t k = taken_; k < i; ++k) Drop(k);
  taken_ = std::max(taken_, i);
  if (sleeping_ > 0 && RoomAgain()) work_.notify_all();
  awaited_ = i;
  done_.wait(lock, [&] { return ready_[i] != nullptr; });
  awaited_ = SIZE_MAX;
  PrefetchedFile out = std::move(*ready_[i]);
  held_bytes_ -= out.data.size();
  ready_[i].reset();
  taken_ = i + 1;
  if (sleeping_ > 0 && RoomAgain()) work_.notify_all();
  return out;
}

}  // namespace tavix::project
