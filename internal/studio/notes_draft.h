// Splitting a workbench transcript into the batches that notes are drafted from.
#pragma once

#include <string>
#include <vector>

#include "internal/base/result.h"
#include "internal/wire/request.h"

namespace tavix::studio {

// The messages as a JSON array of {"role","content"} objects, without HTML escaping and without a
// final line feed: what a summary request carries as its context.
std::string EncodedTranscript(const std::vector<wire::Message>& messages);

// Splits messages, in order, into encoded batches of at most budget bytes each. A message too long
// for one batch is cut on character boundaries, each part keeping its role. Fails when the budget
// is below 512 bytes or the transcript would need more than 12 batches.
Result<std::vector<std::string>> SummaryBatches(const std::vector<wire::Message>& messages,
                                                size_t budget);

}  // namespace tavix::studio
