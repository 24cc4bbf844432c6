// The event-stream reader: turns a streamed reply into event payloads, with every line and event
// bounded so that a misbehaving server cannot make the client hold an unbounded amount of data,
// and the payloads into text deltas, queue phases and the final identifier.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "internal/base/result.h"
#include "internal/wire/byte_reader.h"

namespace tavix::wire {

// The most a line may hold, its line feed included, and the most an event's data may hold.
inline constexpr size_t kMaxStreamLine = 262144;
inline constexpr size_t kMaxEventData = 262144;

// "event exceeded size limit" and "event stream line too long"; recognise them with Is().
const Error& ErrEventTooLarge();
const Error& ErrStreamLineTooLong();

// Receives one event payload: its "data:" values joined by line feeds. A returned error stops
// reading and is returned by ReadSSE.
using DataFunc = std::function<Status(std::string_view payload)>;

// Reads the stream line by line (line feed or carriage return and line feed) until it ends,
// passing each complete event to on_data. An event not closed by a blank line when the stream
// ends is dropped. Returns the stream's read error, a size error, on_data's error, or nothing.
Status ReadSSE(ByteReader& stream, const DataFunc& on_data);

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
