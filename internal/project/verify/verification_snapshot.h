// Verification snapshots: the project's tracked files copied into a temporary folder, with the
// proposal's changes written over them (or, for the baseline, the files as they were before it).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/result.h"
#include "internal/platform/root.h"
#include "internal/project/edits/plan.h"
#include "internal/project/snapshot.h"

namespace tavix::project {

inline constexpr size_t kMaxVerificationPaths = 2500;
inline constexpr int64_t kMaxVerificationFileBytes = 2097152;
inline constexpr int64_t kMaxVerificationTotalBytes = 33554432;
inline constexpr size_t kMaxTestReferenceBytes = 524288;

// Fills workspace (and baseline, when given) from the project's tracked files and the plan. Both
// folders exist and are empty. On an error the folders are left partly filled for the caller to
// remove.
Status snapshotVerificationPair(const Context& ctx, const platform::Root& root,
                                const std::string& workspace,
                                const std::optional<std::string>& baseline, const EditPlan& plan);
Status snapshotForVerification(const Context& ctx, const platform::Root& root,
                               const std::string& workspace, const EditPlan& plan);

// Writes the prior (before) or proposed version of the changes into the folder, then makes every
// folder and file readable by all.
Status writeVerificationVersion(const Context& ctx, const platform::Root& folder,
                                const std::vector<Change>& changes, int64_t copied, bool before);

// Copies one tracked regular file into the folder; 0 bytes without error when it is missing, not
// a regular file, or below a link.
Result<int64_t> copyTrackedFile(const platform::Root& root, const platform::Root& folder,
                                const std::string& path, int64_t limit);
// The copy itself, once the lookup found a regular file: opened without following any link,
// checked again and copied under the limit.
Result<int64_t> copyTrackedContent(const platform::Root& root, const platform::Root& folder,
                                   const std::string& path, int64_t limit);

// Every file the question quotes is in the snapshot with exactly the content it was read with.
Status checkTestReferences(const std::string& workspace, const std::vector<Snapshot>& snapshots);

}  // namespace tavix::project
