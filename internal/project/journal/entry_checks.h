// The record entry of a workspace change and the check that the project still holds its
// "before" state; verification snapshots make the same check as the transaction.
#pragma once

#include "internal/base/result.h"
#include "internal/platform/root.h"
#include "internal/project/journal/journal.h"

namespace tavix::project {

struct Change;

// The record entry of one workspace change (without creation links).
JournalFile JournalEntryOf(const Change& change);

// Fails, with the message that names the file, unless the project still holds the entry's
// state before the change.
Status checkBefore(const platform::Root& root, const JournalFile& file);

}  // namespace tavix::project
