/*
 * Maps Event to and from JSON through one descriptor and decodes stream payloads three ways: into
 * a fresh Event, into a reused Event, or by a shortcut for the plain delta form.
 */
#include "internal/wire/event.h"

namespace tavix::wire {
namespace {

constexpr auto kEvent = JsonRecord<Event>(
    "Event", JsonField("delta", &Event::delta, kOmitEmpty),
    JsonField("error", &Event::error, kOmitEmpty), JsonField("done", &Event::done, kOmitEmpty),
    JsonField("id", &Event::id, kOmitEmpty), JsonField("phase", &Event::phase, kOmitEmpty));

}  // namespace

Json ToJson(const Event& event) { return kEvent.Write(event); }
Status FromJson(const Json& value, Event& out, JsonRead read) {
  return kEvent.Read(value, out, read);
}

// Events are the bulk of every streamed reply: they are read straight from the parser.
Result<Event> DecodeEvent(std::string_view payload) {
  Event event;
  TAVIX_RETURN_IF_ERROR(DecodeEventInto(payload, event));
  return event;
}

Status DecodeEventInto(std::string_view payload, Event& out) {
  return kEvent.ReadTextInto(payload, out, JsonRead::kLenient);
}

bool DecodeDeltaEvent(std::string_view payload, std::string& scratch, std::string_view& delta) {
  constexpr std::string_view kStart = "{\"delta\":";
  if (!payload.starts_with(kStart) || !payload.ends_with('}')) return false;
  // Cuts off the prefix and the closing brace, so {"delta":"hi"} leaves "hi" for ReadJsonString to
  // unquote into a view of the payload or of scratch.
  return ReadJsonString(payload.substr(kStart.size(), payload.size() - kStart.size() - 1), scratch,
                        delta);
}

}  // namespace tavix::wire
