/*
 * Reads a streamed reply by passing a callback to ReadSSE that decodes each event and forwards its
 * deltas and queue phases. The first error event, or the first event marked done, stops reading.
 */
#include "internal/wire/turn.h"

#include "internal/wire/event.h"
#include "internal/wire/sse.h"

namespace tavix::wire {
namespace {

// Stops the event reader once the reply is complete; never leaves this file.
const Error& ErrTurnDone() {
  static const Error error("turn done");
  return error;
}

}  // namespace

const Error& ErrResponseIncomplete() {
  static const Error error("response ended before completion");
  return error;
}

Result<std::string> ReadTurnWithProgress(ByteReader& stream, const DeltaFunc& on_delta,
                                         const PhaseFunc& on_phase) {
  std::string id;
  bool done = false;
  // Reading stops through ErrTurnDone. The done flag is checked before the status, turning that
  // error into success.
  Status status = ReadSSE(stream, [&](std::string_view payload) -> Status {
    Event event = TAVIX_TRY(DecodeEvent(payload));
    if (!event.error.empty()) return Error(std::move(event.error));
    if (!event.delta.empty() && on_delta) on_delta(event.delta);
    if (on_phase && (event.phase == "queued" || event.phase == "running")) on_phase(event.phase);
    if (event.done) {
      id = std::move(event.id);
      done = true;
      return ErrTurnDone();
    }
    return OkStatus();
  });
  if (done) return id;
  if (!status.ok()) return status.error();
  // ReadSSE returned OK at end of stream without a done event, since it drops an event that lacks
  // its closing blank line.
  return ErrResponseIncomplete();
}

Result<std::string> ReadTurn(ByteReader& stream, const DeltaFunc& on_delta) {
  return ReadTurnWithProgress(stream, on_delta, nullptr);
}

}  // namespace tavix::wire
