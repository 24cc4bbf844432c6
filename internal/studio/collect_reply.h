// A model reply collected whole, within a byte limit, for exchanges that use the reply only once
// it is complete (edit proposals, drafted notes).
#pragma once

#include <string>

#include "internal/base/context.h"
#include "internal/base/result.h"
#include "internal/studio/connection.h"

namespace tavix::studio {

// Streams request and returns the whole reply. As soon as the reply would grow past limit the
// request is cancelled and the result is too_long, so a reply is never held beyond the limit.
Result<std::string> CollectReply(const Context& ctx, const Connection& connection,
                                 const wire::Request& request, size_t limit, const Error& too_long);

}  // namespace tavix::studio
