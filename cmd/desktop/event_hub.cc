// Event fan-out for the browser shell.
#include "cmd/desktop/event_hub.h"

#include <algorithm>
#include <chrono>

namespace tavix::desktop {

// Fans each published string out to every subscriber's own queue, tagged with an id that increases
// by one per Publish starting at 1. A subscriber's Next waits up to timeout_ms: it returns true
// with an event, true with an empty event on timeout, or false once the subscriber is closed and
// drained. A subscriber whose queued bytes would pass kMaxQueuedBytes is closed and its queue
// dropped. Close marks the hub and every subscriber closed, and a later Subscribe starts out
// closed. Publish and Close take the hub's lock before each subscriber's.
bool EventHub::Subscription::Next(Event& event, int timeout_ms) {
  std::unique_lock lock(mu);
  event = Event{};
  cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return closed || !queue.empty(); });
  // The queue is checked before closed, so events queued before Close are still delivered; only an
  // overflow discards them.
  if (!queue.empty()) {
    event = std::move(queue.front());
    queue.pop_front();
    queued_bytes -= event.data.size();
    return true;
  }
  return !closed;
}

std::shared_ptr<EventHub::Subscription> EventHub::Subscribe() {
  auto subscription = std::make_shared<Subscription>();
  std::lock_guard lock(mu_);
  if (closed_) subscription->closed = true;
  subscribers_.push_back(subscription);
  return subscription;
}

void EventHub::Unsubscribe(const std::shared_ptr<Subscription>& subscription) {
  std::lock_guard lock(mu_);
  std::erase(subscribers_, subscription);
}

void EventHub::Publish(const std::string& event) {
  std::lock_guard lock(mu_);
  // The id counts every Publish, even one made with no subscribers.
  const uint64_t id = ++published_;
  for (auto& subscriber : subscribers_) {
    std::lock_guard sub_lock(subscriber->mu);
    if (subscriber->closed) continue;
    if (subscriber->queued_bytes + event.size() > kMaxQueuedBytes) {
      subscriber->closed = true;
      subscriber->queue.clear();
      subscriber->queued_bytes = 0;
    } else {
      subscriber->queue.push_back(Event{id, event});
      subscriber->queued_bytes += event.size();
    }
    subscriber->cv.notify_all();
  }
}

uint64_t EventHub::Published() {
  std::lock_guard lock(mu_);
  return published_;
}

void EventHub::Close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  for (auto& subscriber : subscribers_) {
    std::lock_guard sub_lock(subscriber->mu);
    subscriber->closed = true;
    subscriber->cv.notify_all();
  }
}

}  // namespace tavix::desktop
