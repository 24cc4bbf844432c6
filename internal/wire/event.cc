#include "internal/wire/event.h"

#include "internal/wire/json_fields.h"

namespace tavix::wire {

Json ToJson(const Event& event) {
  Json object = Json::object();
  if (!event.delta.empty()) object["delta"] = event.delta;
  if (!event.error.empty()) object["error"] = event.error;
  if (event.done) object["done"] = true;
  if (!event.id.empty()) object["id"] = event.id;
  if (!event.phase.empty()) object["phase"] = event.phase;
  return object;
}

Status FromJson(const Json& value, Event& out) {
  if (!TAVIX_TRY(BeginRecord(value, "Event"))) return OkStatus();
  TAVIX_RETURN_IF_ERROR(ReadString(value, "delta", out.delta));
  TAVIX_RETURN_IF_ERROR(ReadString(value, "error", out.error));
  TAVIX_RETURN_IF_ERROR(ReadBool(value, "done", out.done));
  TAVIX_RETURN_IF_ERROR(ReadString(value, "id", out.id));
  return ReadString(value, "phase", out.phase);
}

Result<Event> DecodeEvent(std::string_view payload) {
  Json value = TAVIX_TRY(DecodeJsonText(payload));
  Event event;
  TAVIX_RETURN_IF_ERROR(FromJson(value, event));
  return event;
}

}  // namespace tavix::wire
