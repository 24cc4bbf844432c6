// One event of a streamed reply: a piece of text, a failure, the end, or queue progress.
#pragma once

#include <string>
#include <string_view>

#include "internal/base/json.h"
#include "internal/base/json_codec.h"
#include "internal/base/result.h"

namespace tavix::wire {

struct Event {
  std::string delta;  // the next piece of reply text
  std::string error;  // the server reports a failure; its text becomes the error message
  bool done = false;  // the reply is complete
  std::string id;     // with done: the identifier of what the server saved
  std::string phase;  // queue progress: "queued" or "running"; other values are ignored

  bool operator==(const Event&) const = default;
};

Json ToJson(const Event& event);
Status FromJson(const Json& value, Event& out, JsonRead read = JsonRead::kLenient);

// Decodes one event payload of a stream, exactly as ParseJson and FromJson would.
Result<Event> DecodeEvent(std::string_view payload);
// The same into an event that a stream reader reuses from one payload to the next.
Status DecodeEventInto(std::string_view payload, Event& out);

// The bulk of a reply, an event of the exact form {"delta":"..."}, read without an Event: its
// text goes to delta, a view of the payload or, when the text holds escapes, of scratch (kept
// from one call to the next). Such a payload decodes to an event with this delta and nothing
// else. False for every other payload, which DecodeEventInto then reads (or refuses).
bool DecodeDeltaEvent(std::string_view payload, std::string& scratch, std::string_view& delta);

}  // namespace tavix::wire
