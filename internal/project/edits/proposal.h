// Turning a model's edit proposal into a plan: each file checked against the user's selections
// and new-file paths, exact-text replacements matched strictly, line endings kept.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/project/edits/plan.h"
#include "internal/project/edits/proposal_format.h"
#include "internal/project/snapshot.h"

namespace tavix::project {

// A find text that did not occur exactly once. Recognised through wrapping with
// As<EditMatchError>(), so that the proposal exchange can ask the model for a repair.
struct EditMatchError : ErrorDetail {
  std::string path;
  std::string match;      // the find text as searched, after line-ending adaptation
  bool Repeated = false;  // true: more than once; false: not at all (or empty)

  // "each proposed match for %q must occur exactly once in the selected source"
  std::string Message() const;
  Error ToError() const;
};

// Parses and matches a proposal. RepairProposal accepts CRLF inside replacement lines (the
// answer to a repair request).
Result<EditPlan> Proposal(std::string_view reply, const std::vector<Snapshot>& snapshots,
                          const std::vector<std::string>& newFiles);
Result<EditPlan> RepairProposal(std::string_view reply, const std::vector<Snapshot>& snapshots,
                                const std::vector<std::string>& newFiles);
Result<EditPlan> parseProposal(std::string_view reply, const std::vector<Snapshot>& snapshots,
                               const std::vector<std::string>& newFiles, bool repair);

// The new selected text of one file from its entries.
Result<std::string> replacementContents(const std::vector<ProposedReplacement>& entries,
                                        bool newFile, bool repair, const Snapshot& snapshot);

// The text in the reference's line-ending style: CRLF when the reference uses CRLF only.
std::string preserveLineEndings(std::string_view reference, std::string_view text);

// The change that puts text in place of the snapshot's selected text; a line-range edit is
// widened to the whole file it was cut from.
Result<Change> replace(const Snapshot& snapshot, std::string_view text);

}  // namespace tavix::project
