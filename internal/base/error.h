// Errors as values: a fixed message, optional wrapped causes and an optional typed detail.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tavix {

// Base of typed error payloads (an edit that did not match, a failed HTTP status, ...).
// A detail is recognised through any amount of wrapping with As<T>().
class ErrorDetail {
 public:
  virtual ~ErrorDetail() = default;
};

// An error value. It always holds a message; success is expressed by Result/Status, never by an
// empty Error. Copies share the same node, so Is() can recognise a sentinel through wrapping.
class Error {
 public:
  explicit Error(std::string message);
  Error(std::string message, std::shared_ptr<const ErrorDetail> detail);
  Error(std::string message, std::vector<Error> causes,
        std::shared_ptr<const ErrorDetail> detail = nullptr);

  // The text shown to the user, including the messages of wrapped causes.
  const std::string& Message() const { return node_->message; }
  const std::vector<Error>& Causes() const { return node_->causes; }
  const ErrorDetail* Detail() const { return node_->detail.get(); }

  // True when both values are the same error (not merely the same text).
  bool SameAs(const Error& other) const { return node_ == other.node_; }

 private:
  struct Node {
    std::string message;
    std::vector<Error> causes;
    std::shared_ptr<const ErrorDetail> detail;
  };
  std::shared_ptr<const Node> node_;
};

// Wraps cause as "prefix: <cause message>", keeping the cause recognisable.
Error Wrap(const Error& cause, std::string_view prefix);

// Joins errors: the message is their messages separated by a line feed; each stays recognisable.
Error Join(std::vector<Error> errors);

// True when err or anything it wraps or joins is target itself.
bool Is(const Error& err, const Error& target);

// The first detail of type D found in err or anything it wraps or joins, or nullptr.
template <class D>
const D* As(const Error& err) {
  if (auto* detail = dynamic_cast<const D*>(err.Detail())) return detail;
  for (const Error& cause : err.Causes()) {
    if (auto* detail = As<D>(cause)) return detail;
  }
  return nullptr;
}

}  // namespace tavix
