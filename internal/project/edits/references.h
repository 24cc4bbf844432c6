// Read-only references: files or line ranges the model may read but not change during an edit,
// checked against the disk again before the plan is verified, applied or revised. Also the test
// feedback text cut from raw test output.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/platform/root.h"
#include "internal/project/edits/plan.h"
#include "internal/project/snapshot.h"
#include "internal/wire/source.h"

namespace tavix::project {

inline constexpr size_t kMaxTestFeedbackBytes = 2048;

Status ValidateEditReferences(const std::vector<wire::Source>& editable,
                              const std::vector<wire::Source>& readOnly,
                              const std::vector<std::string>& newFiles);

// Reads the read-only selections and checks their roles against the editable files, the new
// files and the typed moves and removals.
Result<std::vector<wire::Source>> GatherEditReferences(
    const platform::Root& root, const std::vector<Snapshot>& editable,
    const std::vector<std::string>& readOnlySelections, const std::vector<std::string>& newFiles,
    const EditPlan& operations);

// "read-only reference %q changed. Request a fresh proposal" when a reference no longer reads
// the same.
Status CheckReadOnlyReferences(const platform::Root& root,
                               const std::vector<wire::Source>& references);

// Control and bidirectional characters and terminal escape sequences removed, trimmed, and cut
// to its last 2,048 bytes at a character boundary.
std::string TestFeedback(std::string_view output);

}  // namespace tavix::project
