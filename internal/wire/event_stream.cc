#include "internal/wire/event_stream.h"

#include <cstring>
#include <memory>
#include <string>

#include "internal/wire/event.h"

namespace tavix::wire {
namespace {

constexpr size_t kInitialBuffer = 64 * 1024;

// Collects the data lines of the event being read.
class PendingEvent {
 public:
  // Handles one line without its line end; returns an error to stop reading.
  Status Line(std::string_view line, const DataFunc& on_data) {
    if (line.empty()) {
      if (data_.empty()) return OkStatus();
      data_.pop_back();  // the line feed after the last value
      Status status = on_data(data_);
      data_.clear();
      return status;
    }
    if (line.size() < 5 || std::memcmp(line.data(), "data:", 5) != 0) return OkStatus();
    std::string_view value = line.substr(5);
    // The optional space counts towards the limit: the test comes before it is removed.
    if (value.size() + data_.size() > kMaxEventData) return ErrEventTooLarge();
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    data_.append(value);
    data_.push_back('\n');
    return OkStatus();
  }

 private:
  std::string data_;
};

// Stops the event reader once the reply is complete; never leaves this file.
const Error& ErrTurnDone() {
  static const Error error("turn done");
  return error;
}

}  // namespace

const Error& ErrEventTooLarge() {
  static const Error error("event exceeded size limit");
  return error;
}

const Error& ErrStreamLineTooLong() {
  static const Error error("event stream line too long");
  return error;
}

Status ReadSSE(ByteReader& stream, const DataFunc& on_data) {
  size_t capacity = kInitialBuffer;
  std::unique_ptr<char[]> buffer(new char[capacity]);
  size_t start = 0;  // first byte of the line being read
  size_t end = 0;    // end of the bytes read so far
  size_t scan = 0;   // bytes before this offset hold no line feed
  PendingEvent event;
  for (;;) {
    while (scan < end) {
      const char* newline = static_cast<const char*>(std::memchr(buffer.get() + scan, '\n', end - scan));
      if (newline == nullptr) {
        scan = end;
        break;
      }
      size_t stop = static_cast<size_t>(newline - buffer.get());
      std::string_view line(buffer.get() + start, stop - start);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      TAVIX_RETURN_IF_ERROR(event.Line(line, on_data));
      start = scan = stop + 1;
    }
    // Keep the unfinished line at the front, then make room for more of it.
    if (start > 0) {
      std::memmove(buffer.get(), buffer.get() + start, end - start);
      end -= start;
      scan -= start;
      start = 0;
    }
    if (end == capacity) {
      if (capacity >= kMaxStreamLine) return ErrStreamLineTooLong();
      size_t grown = std::min(capacity * 2, kMaxStreamLine);
      std::unique_ptr<char[]> larger(new char[grown]);
      std::memcpy(larger.get(), buffer.get(), end);
      buffer = std::move(larger);
      capacity = grown;
    }
    Result<size_t> read = stream.Read(buffer.get() + end, capacity - end);
    if (!read.ok()) return read.error();
    if (*read == 0) return OkStatus();  // an unfinished event is dropped
    end += *read;
  }
}

const Error& ErrResponseIncomplete() {
  static const Error error("response ended before completion");
  return error;
}

Result<std::string> ReadTurnWithProgress(ByteReader& stream, const DeltaFunc& on_delta,
                                         const PhaseFunc& on_phase) {
  std::string id;
  bool done = false;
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
  return ErrResponseIncomplete();
}

Result<std::string> ReadTurn(ByteReader& stream, const DeltaFunc& on_delta) {
  return ReadTurnWithProgress(stream, on_delta, nullptr);
}

}  // namespace tavix::wire
