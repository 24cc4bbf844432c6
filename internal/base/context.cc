// Cancellable contexts. Cancellation flows from parents to children; deadlines are served by one
// shared timer thread so that a context costs no thread of its own.
#include "internal/base/context.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace tavix {

const Error& ContextCanceled() {
  static const Error error("context canceled");
  return error;
}

const Error& DeadlineExceeded() {
  static const Error error("context deadline exceeded");
  return error;
}

struct Context::Registration::State {
  std::mutex mu;
  std::function<void()> fn;
  bool running = false;
  std::condition_variable done;
  std::weak_ptr<Context::Node> node;
};

struct Context::Node : std::enable_shared_from_this<Context::Node> {
  std::shared_ptr<Node> parent;
  std::optional<Clock::time_point> deadline;
  const void* value_key = nullptr;
  std::shared_ptr<const void> value;
  bool cancellable = false;

  std::mutex mu;
  std::condition_variable cv;
  std::optional<Error> err;
  std::vector<std::weak_ptr<Node>> children;
  std::vector<std::shared_ptr<Registration::State>> callbacks;

  // The nearest ancestor (or self) that can end; null for contexts that never end.
  Node* Cancellable() {
    for (Node* n = this; n != nullptr; n = n->parent.get())
      if (n->cancellable) return n;
    return nullptr;
  }

  void Cancel(const Error& reason) {
    std::vector<std::shared_ptr<Node>> kids;
    std::vector<std::shared_ptr<Registration::State>> fns;
    {
      std::lock_guard lock(mu);
      if (err) return;
      err = reason;
      for (auto& weak : children)
        if (auto kid = weak.lock()) kids.push_back(kid);
      children.clear();
      fns.swap(callbacks);
    }
    // Children and callbacks run outside mu, so a callback may use this context without deadlock.
    cv.notify_all();
    for (auto& kid : kids) kid->Cancel(reason);
    for (auto& state : fns) {
      std::function<void()> fn;
      {
        std::lock_guard lock(state->mu);
        fn = std::move(state->fn);
        state->fn = nullptr;
        // Marked running, so removing the registration waits until the callback has returned.
        state->running = static_cast<bool>(fn);
      }
      if (fn) {
        fn();
        std::lock_guard lock(state->mu);
        state->running = false;
        state->done.notify_all();
      }
    }
  }
};

namespace {

// One thread for every deadline in the process.
class DeadlineTimer {
 public:
  static DeadlineTimer& Get() {
    static DeadlineTimer* timer = new DeadlineTimer();  // never destroyed: threads may use it at exit
    return *timer;
  }

  void Add(Clock::time_point at, std::weak_ptr<Context::Node> node) {
    std::lock_guard lock(mu_);
    queue_.emplace(at, std::move(node));
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
    cv_.notify_one();
  }

 private:
  void Run() {
    std::unique_lock lock(mu_);
    for (;;) {
      if (queue_.empty()) {
        cv_.wait(lock);
        continue;
      }
      auto first = queue_.begin();
      if (Clock::now() < first->first) {
        cv_.wait_until(lock, first->first);
        continue;
      }
      auto node = first->second.lock();
      queue_.erase(first);
      // Cancelling runs callbacks, which may add deadlines of their own.
      lock.unlock();
      if (node) node->Cancel(DeadlineExceeded());
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::multimap<Clock::time_point, std::weak_ptr<Context::Node>> queue_;
  std::thread thread_;
};

std::shared_ptr<Context::Node> NewChild(const std::shared_ptr<Context::Node>& parent) {
  auto node = std::make_shared<Context::Node>();
  node->parent = parent;
  node->cancellable = true;
  if (parent) node->deadline = parent->deadline;
  return node;
}

// Links child to the nearest ancestor that can end, or cancels it at once if that one has ended.
void Attach(const std::shared_ptr<Context::Node>& child) {
  Context::Node* ancestor = child->parent ? child->parent->Cancellable() : nullptr;
  if (!ancestor) return;
  std::optional<Error> ended;
  {
    std::lock_guard lock(ancestor->mu);
    if (ancestor->err) {
      ended = ancestor->err;
    } else {
      // Children that ended are pruned once the list holds 32, so a long-lived parent stays small.
      if (ancestor->children.size() >= 32) {
        std::erase_if(ancestor->children, [](const auto& weak) { return weak.expired(); });
      }
      ancestor->children.push_back(child);
    }
  }
  if (ended) child->Cancel(*ended);
}

}  // namespace

Context Context::Background() {
  static const std::shared_ptr<Node> root = std::make_shared<Node>();
  return Context(root);
}

bool Context::Done() const { return Err().has_value(); }

std::optional<Error> Context::Err() const {
  Node* n = node_->Cancellable();
  if (!n) return std::nullopt;
  std::lock_guard lock(n->mu);
  return n->err;
}

std::optional<Clock::time_point> Context::Deadline() const { return node_->deadline; }

bool Context::WaitFor(Clock::duration timeout) const {
  Node* n = node_->Cancellable();
  if (!n) {
    std::this_thread::sleep_for(timeout);
    return false;
  }
  std::unique_lock lock(n->mu);
  return n->cv.wait_for(lock, timeout, [n] { return n->err.has_value(); });
}

Context::Registration::Registration(Registration&& other) noexcept = default;
Context::Registration& Context::Registration::operator=(Registration&& other) noexcept {
  if (this != &other) {
    Registration dropped(std::move(*this));
    state_ = std::move(other.state_);
  }
  return *this;
}

Context::Registration::~Registration() {
  if (!state_) return;
  std::unique_lock lock(state_->mu);
  state_->fn = nullptr;
  // Wait for a callback that is running on another thread; never for our own thread's call.
  state_->done.wait(lock, [this] { return !state_->running; });
}

Context::Registration Context::OnDone(std::function<void()> fn) const {
  Registration registration;
  Node* n = node_->Cancellable();
  if (!n) return registration;
  auto state = std::make_shared<Registration::State>();
  state->fn = std::move(fn);
  bool ended;
  {
    std::lock_guard lock(n->mu);
    ended = n->err.has_value();
    if (!ended) n->callbacks.push_back(state);
  }
  if (ended) {
    auto run = std::move(state->fn);
    state->fn = nullptr;
    run();
    return registration;
  }
  registration.state_ = state;
  return registration;
}

const void* Context::FindValue(const void* key) const {
  for (Node* n = node_.get(); n != nullptr; n = n->parent.get())
    if (n->value_key == key) return n->value.get();
  return nullptr;
}

std::pair<Context, CancelFunc> WithCancel(const Context& parent) {
  auto node = NewChild(parent.node_);
  Attach(node);
  std::weak_ptr<Context::Node> weak = node;
  return {Context(node), [weak] {
            if (auto n = weak.lock()) n->Cancel(ContextCanceled());
          }};
}

std::pair<Context, CancelFunc> WithDeadline(const Context& parent, Clock::time_point at) {
  auto node = NewChild(parent.node_);
  if (!node->deadline || at < *node->deadline) node->deadline = at;
  Attach(node);
  if (Clock::now() >= at) {
    node->Cancel(DeadlineExceeded());
  } else {
    DeadlineTimer::Get().Add(at, node);
  }
  std::weak_ptr<Context::Node> weak = node;
  return {Context(node), [weak] {
            if (auto n = weak.lock()) n->Cancel(ContextCanceled());
          }};
}

std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Clock::duration timeout) {
  return WithDeadline(parent, Clock::now() + timeout);
}

Context WithValueErased(const Context& parent, const void* key, std::shared_ptr<const void> value) {
  auto node = std::make_shared<Context::Node>();
  node->parent = parent.node_;
  node->deadline = parent.node_->deadline;
  node->value_key = key;
  node->value = std::move(value);
  return Context(node);
}

}  // namespace tavix
