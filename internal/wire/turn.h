// Reading a streamed model reply: text deltas, queue phases and the final identifier.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "internal/base/result.h"
#include "internal/wire/byte_reader.h"

namespace tavix::wire {

// "response ended before completion": the stream ended before an event marked done.
const Error& ErrResponseIncomplete();

using DeltaFunc = std::function<void(std::string_view delta)>;
using PhaseFunc = std::function<void(std::string_view phase)>;

// Reads events until one is marked done and returns its identifier (possibly empty). Deltas go to
// on_delta in stream order; the phases "queued" and "running" go to on_phase when it is set. An
// event with an error text ends reading with exactly that text as the error.
Result<std::string> ReadTurnWithProgress(ByteReader& stream, const DeltaFunc& on_delta,
                                         const PhaseFunc& on_phase);

// ReadTurnWithProgress without phases.
Result<std::string> ReadTurn(ByteReader& stream, const DeltaFunc& on_delta);

}  // namespace tavix::wire
