// Fans events out to the page's event streams, in emission order. Events are numbered from 1 in
// the order they are published, so a reader can tell which it has seen.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tavix::desktop {

class EventHub {
 public:
  struct Event {
    uint64_t id = 0;
    std::string data;
  };

  // One reader of the stream. Events published after it subscribed reach it in order.
  class Subscription {
   public:
    // Waits up to timeout_ms for the next event. Returns false when the hub closed or the
    // subscriber fell too far behind; `event.data` is empty after a timeout.
    bool Next(Event& event, int timeout_ms);

   private:
    friend class EventHub;
    std::mutex mu;
    std::condition_variable cv;
    std::deque<Event> queue;
    size_t queued_bytes = 0;
    bool closed = false;
  };

  std::shared_ptr<Subscription> Subscribe();
  void Unsubscribe(const std::shared_ptr<Subscription>& subscription);
  void Publish(const std::string& event);
  // The number of the last event published; 0 before the first.
  uint64_t Published();
  // Ends every stream (at shutdown).
  void Close();

 private:
  // A page that stops reading is dropped rather than allowed to grow memory without end.
  static constexpr size_t kMaxQueuedBytes = 64u << 20;

  std::mutex mu_;
  std::vector<std::shared_ptr<Subscription>> subscribers_;
  bool closed_ = false;
  uint64_t published_ = 0;
};

}  // namespace tavix::desktop
