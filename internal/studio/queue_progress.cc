/*
 * Carries one progress callback in a context under a private key, for streamed requests to find.
 */
#include "internal/studio/queue_progress.h"

namespace tavix::studio {
namespace {

const ContextKey<QueueProgressFunc> kQueueProgressKey;

}  // namespace

Context WithQueueProgress(const Context& ctx, QueueProgressFunc on_progress) {
  return WithValue(ctx, kQueueProgressKey, std::move(on_progress));
}

const QueueProgressFunc* QueueProgress(const Context& ctx) {
  const QueueProgressFunc* fn = ctx.Value(kQueueProgressKey);
  // An empty std::function is reported as null too, so one pointer check suffices.
  return fn != nullptr && *fn ? fn : nullptr;
}

}  // namespace tavix::studio
