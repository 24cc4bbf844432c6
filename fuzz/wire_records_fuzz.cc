// The record decoders and the plain-text rules on arbitrary JSON from the server. Every record that
// decodes must survive encoding and decoding again unchanged.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "internal/base/json.h"
#include "internal/base/text.h"
#include "internal/wire/chat_records.h"
#include "internal/wire/event.h"
#include "internal/wire/project_records.h"
#include "internal/wire/request.h"
#include "internal/wire/text_rules.h"

namespace {

using namespace tavix;
using namespace tavix::wire;

// Aborting makes the fuzzer record the input as a crash.
void Check(bool condition) {
  if (!condition) std::abort();
}

// Values that do not decode as T are skipped; decoded ones must encode to valid UTF-8 that parses
// and decodes to an equal record.
template <class T>
void RoundTrip(const Json& value) {
  T record;
  if (!FromJson(value, record).ok()) return;
  std::string encoded = EncodeJson(ToJson(record));
  Check(ValidUTF8(encoded));
  auto again = ParseJson(encoded);
  Check(again.ok());
  T back;
  Check(FromJson(*again, back).ok());
  Check(back == record);
}

void TextRules(std::string_view text) {
  // Half the input plus 16, so long texts are really clipped: a 100-byte text gets a limit of 66.
  size_t limit = text.size() / 2 + 16;
  std::string clipped = ClipReply(text, limit);
  Check(clipped.size() <= limit);
  // UTF-8 is required of the clip only when the input itself is valid UTF-8.
  if (ValidUTF8(text)) Check(ValidUTF8(clipped));
  std::string excerpt = ReviewFindingExcerpt(text);
  // The excerpt is checked for every input, while notes and findings are checked only when they
  // are accepted.
  Check(excerpt.size() <= 2048 && IsReviewText(excerpt));
  if (auto notes = NormalizeWorkbenchNotes(text); notes.ok()) Check(notes->size() <= 2048 && IsReviewText(*notes));
  if (auto finding = NormalizeReviewFinding(text); finding.ok()) Check(!finding->empty() && IsReviewText(*finding));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  TextRules(text);
  // Parsed now and checked below: whenever the whole input parses, ParseFirstJson must succeed
  // too.
  auto first = ParseFirstJson(text);
  auto value = ParseJson(text);
  // The streaming event decoder must agree with decoding the parsed document.
  auto streamed = DecodeEvent(text);
  if (!value.ok()) {
    Check(!streamed.ok());
  } else {
    Event event;
    Status status = FromJson(*value, event);
    Check(status.ok() == streamed.ok());
    if (status.ok()) Check(*streamed == event);
    // Reached only when both failed, since the line above ties their outcomes, so both errors can
    // be read here.
    if (!status.ok()) Check(status.error().Message() == streamed.error().Message());
  }
  // A payload the reader of plain delta events takes decodes to exactly that event.
  std::string scratch;
  std::string_view delta;
  // Plain delta payloads must decode to an event that holds only that delta.
  if (DecodeDeltaEvent(text, scratch, delta)) {
    Check(streamed.ok() && *streamed == Event{.delta = std::string(delta)});
  }
  if (value.ok()) Check(first.ok());
  if (!value.ok()) return 0;
  // Every record type is tried on each parsed value; values that do not decode as that type are
  // skipped inside RoundTrip.
  RoundTrip<Event>(*value);
  RoundTrip<Message>(*value);
  RoundTrip<Request>(*value);
  RoundTrip<Turn>(*value);
  RoundTrip<Model>(*value);
  RoundTrip<Project>(*value);
  RoundTrip<ProjectFile>(*value);
  RoundTrip<ChatDetail>(*value);
  RoundTrip<TranscriptPage>(*value);
  RoundTrip<RetryRequest>(*value);
  RoundTrip<ConversationSearchPage>(*value);
  RoundTrip<WorkbenchCopy>(*value);
  RoundTrip<BranchRequest>(*value);
  return 0;
}
