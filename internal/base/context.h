// Cancellable contexts with deadlines and values, passed first to every long operation.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "internal/base/error.h"

namespace tavix {

using Clock = std::chrono::steady_clock;
using CancelFunc = std::function<void()>;

// "context canceled" and "context deadline exceeded"; recognise them with Is().
const Error& ContextCanceled();
const Error& DeadlineExceeded();

// A typed key for context values; compare by identity (declare each key once, as a static).
template <class T>
class ContextKey {};

class Context {
 public:
  // The root context: never done, no deadline, no values.
  static Context Background();

  bool Done() const;
  // The reason the context ended: ContextCanceled() or DeadlineExceeded(); nothing while live.
  std::optional<Error> Err() const;
  std::optional<Clock::time_point> Deadline() const;

  // Blocks until the context is done or timeout passes; true when done.
  bool WaitFor(Clock::duration timeout) const;

  // Runs fn once when the context ends (at once, on this thread, if it already has). The returned
  // registration removes fn when destroyed; fn never runs after that destructor returns.
  class Registration {
   public:
    Registration() = default;
    Registration(Registration&&) noexcept;
    Registration& operator=(Registration&&) noexcept;
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    ~Registration();

   private:
    friend class Context;
    struct State;
    std::shared_ptr<State> state_;
  };
  [[nodiscard]] Registration OnDone(std::function<void()> fn) const;

  template <class T>
  const T* Value(const ContextKey<T>& key) const {
    return static_cast<const T*>(FindValue(&key));
  }

  struct Node;

 private:
  friend std::pair<Context, CancelFunc> WithCancel(const Context& parent);
  friend std::pair<Context, CancelFunc> WithDeadline(const Context& parent, Clock::time_point at);
  template <class T>
  friend Context WithValue(const Context& parent, const ContextKey<T>& key, T value);
  friend Context WithValueErased(const Context& parent, const void* key,
                                 std::shared_ptr<const void> value);

  explicit Context(std::shared_ptr<Node> node) : node_(std::move(node)) {}
  const void* FindValue(const void* key) const;

  std::shared_ptr<Node> node_;
};

// A child that ends when cancel is called or the parent ends. Call cancel when the work is over
// to release the child's resources.
std::pair<Context, CancelFunc> WithCancel(const Context& parent);
std::pair<Context, CancelFunc> WithDeadline(const Context& parent, Clock::time_point at);
std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Clock::duration timeout);

Context WithValueErased(const Context& parent, const void* key, std::shared_ptr<const void> value);

template <class T>
Context WithValue(const Context& parent, const ContextKey<T>& key, T value) {
  return WithValueErased(parent, &key, std::make_shared<const T>(std::move(value)));
}

}  // namespace tavix
