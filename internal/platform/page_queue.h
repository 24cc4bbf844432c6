// The window shell's way to its page: scripts run in the page on the window's thread, in the order
// they were queued, with the memory they take bounded.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "internal/base/json.h"

namespace tavix::platform {

// The pieces of one streamed text that wait together become one script, and a thread that emits
// an event waits while more than max_bytes are queued or still running in the page: a page that
// falls behind slows the stream down (and with it the read from the server) instead of growing
// memory, and nothing is dropped. The window's own thread and the answers to calls never wait;
// Close ends every wait and drops what is queued.
class PageQueue : public std::enable_shared_from_this<PageQueue> {
 public:
  // Runs a script in the page; done is called once the page has run it (or cannot any more).
  using RunScript = std::function<void(const std::string& script, std::function<void()> done)>;
  // Has the given function called on the window's thread soon.
  using Schedule = std::function<void(std::function<void()> drain)>;

  // Made on the window's thread; joinable names the events whose texts may be joined
  // (ShellHost::joinable_events).
  PageQueue(size_t max_bytes, std::vector<std::string> joinable, RunScript run, Schedule schedule)
      : max_bytes_(max_bytes),
        joinable_(std::move(joinable)),
        run_(std::move(run)),
        schedule_(std::move(schedule)),
        window_thread_(std::this_thread::get_id()) {}

  // The answer to a page call.
  void Script(std::string script) {
    std::unique_lock lock(mu_);
    if (closed_) return;
    bytes_ += script.size();
    pending_.push_back({std::move(script), "", "", ""});
    schedule(lock);
  }

  // An event for the page's listeners.
  void Event(const std::string& name, const Json& args) {
    std::unique_lock lock(mu_);
    if (std::this_thread::get_id() != window_thread_) {
      room_.wait(lock, [&] { return closed_ || bytes_ <= max_bytes_; });
    }
    if (closed_) return;
    if (isJoinable(name, args)) {
      const std::string& key = args[0].get_ref<const std::string&>();
      const std::string& text = args[1].get_ref<const std::string&>();
      bytes_ += text.size();
      if (!pending_.empty() && pending_.back().name == name && pending_.back().key == key) {
        pending_.back().text += text;
      } else {
        pending_.push_back({"", name, key, text});
      }
    } else {
      std::string script = EmitScript(name, args);
      bytes_ += script.size();
      pending_.push_back({std::move(script), "", "", ""});
    }
    schedule(lock);
  }

  // The page is gone: nothing waits or runs any more.
  void Close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    pending_.clear();
    room_.notify_all();
  }

  // The bytes queued or running in the page.
  size_t PendingBytes() {
    std::lock_guard lock(mu_);
    return bytes_;
  }

  // The script that delivers an event to the page.
  static std::string EmitScript(const std::string& name, const Json& args) {
    return "window.__tavixEmit && window.__tavixEmit(" + EncodeJson(Json(name)) + "," +
           EncodeJson(args) + ");";
  }

 private:
  // A script, or the joined pieces of a streamed text (name set).
  struct Pending {
    std::string script;
    std::string name, key, text;
  };

  bool isJoinable(const std::string& name, const Json& args) const {
    return std::find(joinable_.begin(), joinable_.end(), name) != joinable_.end() &&
           args.is_array() && args.size() == 2 && args[0].is_string() && args[1].is_string();
  }

  void schedule(std::unique_lock<std::mutex>& lock) {
    if (scheduled_) return;
    scheduled_ = true;
    lock.unlock();
    schedule_([self = shared_from_this()] { self->drain(); });
  }

  // On the window's thread.
  void drain() {
    std::deque<Pending> batch;
    {
      std::lock_guard lock(mu_);
      batch.swap(pending_);
      scheduled_ = false;
    }
    for (Pending& item : batch) {
      // The bytes counted when it was queued are released once the page has run it.
      const size_t queued = item.name.empty() ? item.script.size() : item.text.size();
      std::string script =
          item.name.empty() ? std::move(item.script)
                            : EmitScript(item.name, Json::array({item.key, std::move(item.text)}));
      bool closed;
      {
        std::lock_guard lock(mu_);
        closed = closed_;
      }
      if (closed) {
        ran(queued);
        continue;
      }
      run_(script, [self = shared_from_this(), queued] { self->ran(queued); });
    }
  }

  void ran(size_t bytes) {
    std::lock_guard lock(mu_);
    bytes_ -= bytes;
    room_.notify_all();
  }

  const size_t max_bytes_;
  const std::vector<std::string> joinable_;
  const RunScript run_;
  const Schedule schedule_;
  const std::thread::id window_thread_;
  std::mutex mu_;
  std::condition_variable room_;
  std::deque<Pending> pending_;
  size_t bytes_ = 0;  // queued, or running in the page
  bool scheduled_ = false;
  bool closed_ = false;
};

}  // namespace tavix::platform
