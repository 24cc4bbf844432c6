// Errors as values.
#include "internal/base/error.h"

#include <utility>

namespace tavix {

Error::Error(std::string message)
    : node_(std::make_shared<const Node>(Node{std::move(message), {}, nullptr})) {}

Error::Error(std::string message, std::shared_ptr<const ErrorDetail> detail)
    : node_(std::make_shared<const Node>(Node{std::move(message), {}, std::move(detail)})) {}

Error::Error(std::string message, std::vector<Error> causes,
             std::shared_ptr<const ErrorDetail> detail)
    : node_(std::make_shared<const Node>(
          Node{std::move(message), std::move(causes), std::move(detail)})) {}

// The cause is kept as the only entry in causes, so Is() and As() still find it under the new
// message.
Error Wrap(const Error& cause, std::string_view prefix) {
  std::string message(prefix);
  message += ": ";
  message += cause.Message();
  return Error(std::move(message), std::vector<Error>{cause});
}

Error Join(std::vector<Error> errors) {
  // A single error is returned as it is, so it keeps its identity for SameAs(); an empty list
  // gives an error with an empty message and no causes.
  if (errors.size() == 1) return errors.front();
  std::string message;
  for (size_t i = 0; i < errors.size(); ++i) {
    if (i > 0) message += '\n';
    message += errors[i].Message();
  }
  return Error(std::move(message), std::move(errors));
}

// Searches depth-first through causes and returns on the first node that is target itself;
// matching text alone never counts.
bool Is(const Error& err, const Error& target) {
  if (err.SameAs(target)) return true;
  for (const Error& cause : err.Causes()) {
    if (Is(cause, target)) return true;
  }
  return false;
}

}  // namespace tavix
