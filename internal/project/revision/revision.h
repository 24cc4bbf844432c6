// Edit revision: the request that sends a pending edit's candidate files, its task and a failed
// test's output back to the model, and the merge of the answer into the pending plan.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/json_codec.h"
#include "internal/base/result.h"
#include "internal/project/edits/plan.h"
#include "internal/project/snapshot.h"
#include "internal/wire/request.h"

namespace tavix::project {

// How the page asks for a revision.
struct RevisionOptions {
  std::string Model;          // the route to revise with; empty keeps the request's
  bool FromOriginal = false;  // start again from the files as they were before the pending edit
};

// {"model", "fromOriginal"}.
Status FromJson(const Json& value, RevisionOptions& out, JsonRead read = JsonRead::kLenient);
Json ToJson(const RevisionOptions& options);

// A prepared revision: the request to send and what its answer is merged into.
class EditRevision {
 public:
  const wire::Request& Request() const { return request_; }
  // The candidate files the answer is matched against, and the new files it may still create.
  const std::vector<Snapshot>& Inputs() const { return inputs_; }
  const std::vector<std::string>& NewPaths() const { return newPaths_; }

  // Parses the model's answer against the candidates and merges it into the pending plan. The
  // pending changes keep their original text, so the merged diffs still compare with the
  // project as it was before the pending edit.
  Result<EditPlan> Proposal(std::string_view reply) const;

 private:
  friend Result<EditRevision> PrepareRevision(const std::vector<Snapshot>&, std::string_view, int,
                                              std::string_view, const wire::Request&,
                                              const EditPlan&, const RevisionOptions&);
  wire::Request request_;
  EditPlan plan_;  // without its text changes when revising from the original files
  std::vector<Snapshot> inputs_;
  std::vector<std::string> newPaths_;
};

// Builds the revision of a pending edit from a failed test: inputs are the pending edit's
// writable selections as read for its request, output the excerpt of the test output to send.
Result<EditRevision> PrepareRevision(const std::vector<Snapshot>& inputs, std::string_view profile,
                                     int exitCode, std::string_view output,
                                     const wire::Request& request, const EditPlan& plan,
                                     const RevisionOptions& options);

// The new whole text of a file put into a snapshot of it; a line range is re-cut so that it still
// covers the selected lines, which is exact because an edit of a range changes nothing outside it.
Snapshot withCandidate(const Snapshot& snapshot, const std::string& text);

}  // namespace tavix::project
