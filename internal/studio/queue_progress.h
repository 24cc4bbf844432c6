// Queue progress of streamed requests, carried by the context so that only callers that show it
// pay for it.
#pragma once

#include <functional>
#include <string>

#include "internal/base/context.h"

namespace tavix::studio {

// Receives "Queued on RunPod. Starting a worker can take a few minutes." and "RunPod is
// generating." as the server reports its queue phases.
using QueueProgressFunc = std::function<void(const std::string& message)>;

Context WithQueueProgress(const Context& ctx, QueueProgressFunc on_progress);

// The callback carried by ctx, or null.
const QueueProgressFunc* QueueProgress(const Context& ctx);

}  // namespace tavix::studio
