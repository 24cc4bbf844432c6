// The edit proposal document a model answers with: decoding and shape checks, before any file
// is looked at.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"

namespace tavix::project {

// One entry of "files". Absent and null members are both empty optionals.
struct ProposedReplacement {
  std::string path;
  std::optional<std::string> content;
  std::optional<std::string> find;
  std::optional<std::vector<std::string>> lines;
};

struct ProposalDocument {
  std::string summary;
  std::vector<ProposedReplacement> files;
};

inline constexpr size_t kMaxProposalFiles = 8;
inline constexpr size_t kMaxProposalSummaryBytes = 500;

// "the model did not return a valid edit. Try a smaller change"
const Error& InvalidProposalError();

// Trims the reply, turns CRLF into LF and removes one ```json fence around the whole text.
std::string UnwrapProposalReply(std::string_view reply);

// Decodes the reply as one proposal object: known keys only (matched without regard to case),
// "files" present with at most eight entries, a short plain-text summary, nothing but white space
// after the object. Every failure is InvalidProposalError().
Result<ProposalDocument> DecodeProposal(std::string_view reply);

}  // namespace tavix::project
