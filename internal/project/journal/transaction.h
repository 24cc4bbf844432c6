// Applying an approved plan as a journalled transaction: per-project lock, durable record before
// any stage, stage files beside their targets, a re-check before each rename, roll-back, and
// recovery of an interrupted transaction.
#pragma once

#include <string>

#include "internal/base/result.h"
#include "internal/platform/root.h"

namespace tavix::project {

struct EditPlan;

// Applies the plan's workspace changes, all or nothing.
Status Apply(const platform::Root& root, const EditPlan& plan);

// Finishes or rolls back an interrupted transaction; the result is the message for the user.
Result<std::string> Recover(const platform::Root& root);

}  // namespace tavix::project
