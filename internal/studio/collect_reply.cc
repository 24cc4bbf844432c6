#include "internal/studio/collect_reply.h"

namespace tavix::studio {

Result<std::string> CollectReply(const Context& ctx, const Connection& connection,
                                 const wire::Request& request, size_t limit, const Error& too_long) {
  auto [child, cancel] = WithCancel(ctx);
  std::string reply;
  bool oversized = false;
  Status status = connection.Complete(child, request, [&, cancel = cancel](std::string_view delta) {
    if (oversized) return;
    if (reply.size() + delta.size() > limit) {
      oversized = true;
      cancel();
      return;
    }
    reply.append(delta);
  });
  cancel();
  if (oversized) {
    // A Stop that came while the reply was cut off is reported as the stop it is.
    if (auto stopped = ctx.Err()) return *stopped;
    return too_long;
  }
  if (!status.ok()) return status.error();
  return reply;
}

}  // namespace tavix::studio
