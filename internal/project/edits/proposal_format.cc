// Decoding of the proposal document.
#include "internal/project/edits/proposal_format.h"

#include "internal/base/json.h"
#include "internal/base/text.h"
#include "internal/project/paths.h"

namespace tavix::project {
namespace {

// Keys match without regard to case, the way the model's answers are read everywhere else.
std::string FoldKey(std::string_view key) { return ToLower(ToUpper(key)); }

// A null leaves the optional empty, the same as an absent key; any other non-string rejects the
// whole reply.
bool ReadOptionalString(const Json& value, std::optional<std::string>& out) {
  if (value.is_null()) {
    out.reset();
    return true;
  }
  if (!value.is_string()) return false;
  out = value.get<std::string>();
  return true;
}

// Every element must be a string; a single bad element fails the entry.
bool ReadOptionalLines(const Json& value, std::optional<std::vector<std::string>>& out) {
  if (value.is_null()) {
    out.reset();
    return true;
  }
  if (!value.is_array()) return false;
  std::vector<std::string> lines;
  lines.reserve(value.size());
  for (const Json& line : value) {
    if (!line.is_string()) return false;
    lines.push_back(line.get<std::string>());
  }
  out = std::move(lines);
  return true;
}

// Keys are folded, so "PATH" and "Path" both set path; any unknown key rejects the entry, and a
// null path leaves it empty.
bool DecodeEntry(const Json& value, ProposedReplacement& entry) {
  if (value.is_null()) return true;  // an empty entry; it names no selected file
  if (!value.is_object()) return false;
  for (const auto& [key, member] : value.items()) {
    std::string folded = FoldKey(key);
    if (folded == "path") {
      if (member.is_null()) continue;
      if (!member.is_string()) return false;
      entry.path = member.get<std::string>();
    } else if (folded == "content") {
      if (!ReadOptionalString(member, entry.content)) return false;
    } else if (folded == "find") {
      if (!ReadOptionalString(member, entry.find)) return false;
    } else if (folded == "lines") {
      if (!ReadOptionalLines(member, entry.lines)) return false;
    } else {
      return false;
    }
  }
  return true;
}

// "files" must be present and non-null; "summary" may be absent or null and then stays empty.
bool DecodeDocument(const Json& value, ProposalDocument& doc) {
  if (!value.is_object()) return false;
  bool has_files = false;
  for (const auto& [key, member] : value.items()) {
    std::string folded = FoldKey(key);
    if (folded == "summary") {
      if (member.is_null()) continue;
      if (!member.is_string()) return false;
      doc.summary = member.get<std::string>();
    } else if (folded == "files") {
      // Reading "files" starts from an empty list and an unset flag, so a null "files" leaves the
      // document without files and it fails.
      doc.files.clear();
      has_files = false;
      if (member.is_null()) continue;
      // More than kMaxProposalFiles entries rejects the reply before any entry is read.
      if (!member.is_array() || member.size() > kMaxProposalFiles) return false;
      for (const Json& item : member) {
        ProposedReplacement entry;
        if (!DecodeEntry(item, entry)) return false;
        doc.files.push_back(std::move(entry));
      }
      has_files = true;
    } else {
      return false;
    }
  }
  // The summary is checked only after every key is read, against the byte limit and the content
  // check.
  return has_files && doc.summary.size() <= kMaxProposalSummaryBytes && validContent(doc.summary);
}

}  // namespace

// A single static instance, so every decode failure carries the identical message.
const Error& InvalidProposalError() {
  static const Error error("the model did not return a valid edit. Try a smaller change");
  return error;
}

std::string UnwrapProposalReply(std::string_view reply) {
  std::string_view trimmed = TrimSpace(reply);
  std::string text;
  text.reserve(trimmed.size());
  for (size_t i = 0; i < trimmed.size(); ++i) {
    // Only a CR directly followed by LF is dropped; a lone CR stays in the text.
    if (trimmed[i] == '\r' && i + 1 < trimmed.size() && trimmed[i + 1] == '\n') continue;
    text += trimmed[i];
  }
  constexpr std::string_view kOpen = "```json\n";
  constexpr std::string_view kClose = "```";
  // The size check keeps the substr length from going below zero; the LF before the closing fence
  // stays and parses as JSON white space.
  if (HasPrefix(text, kOpen) && HasSuffix(text, kClose) &&
      text.size() >= kOpen.size() + kClose.size()) {
    text = text.substr(kOpen.size(), text.size() - kOpen.size() - kClose.size());
  }
  return text;
}

// A parse failure and a shape failure give the same error, so callers cannot tell them apart.
Result<ProposalDocument> DecodeProposal(std::string_view reply) {
  auto parsed = ParseJson(UnwrapProposalReply(reply));
  if (!parsed.ok()) return InvalidProposalError();
  ProposalDocument doc;
  if (!DecodeDocument(*parsed, doc)) return InvalidProposalError();
  return doc;
}

}  // namespace tavix::project
