#include "internal/wire/event_stream.h"

#include <bit>
#include <cstring>
#include <memory>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "internal/wire/event.h"

namespace tavix::wire {
namespace {

constexpr size_t kInitialBuffer = 64 * 1024;

// Collects the data lines of the event being read. An event of one data line (the usual kind)
// is handed over as a view of the reader's buffer, without a copy; the reader calls Hold before
// it moves or replaces its buffer.
class PendingEvent {
 public:
  // Handles one line without its line end; returns an error to stop reading.
  template <class OnData>
  Status Line(std::string_view line, OnData& on_data) {
    if (line.empty()) {
      if (lines_ == 0) return OkStatus();
      Status status = on_data(lines_ == 1 && !held_ ? first_ : std::string_view(data_));
      lines_ = 0;
      size_ = 0;
      held_ = false;
      data_.clear();
      return status;
    }
    if (line.size() < 5 || std::memcmp(line.data(), "data:", 5) != 0) return OkStatus();
    std::string_view value = line.substr(5);
    // The optional space counts towards the limit: the test comes before it is removed. Each
    // line before this one counts with the line feed that joins it to the next.
    if (value.size() + size_ > kMaxEventData) return ErrEventTooLarge();
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    if (lines_ == 0) {
      first_ = value;
    } else {
      Hold();
      data_.push_back('\n');
      data_.append(value);
    }
    ++lines_;
    size_ += value.size() + 1;
    return OkStatus();
  }

  // Copies a pending single line out of the reader's buffer, which is about to change.
  void Hold() {
    if (lines_ == 1 && !held_) {
      data_.assign(first_);
      held_ = true;
    }
  }

 private:
  size_t lines_ = 0;        // data lines of this event so far
  size_t size_ = 0;         // their bytes, each with one joining line feed
  std::string_view first_;  // the first line, in the reader's buffer until held
  bool held_ = false;       // data_ holds the lines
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

namespace {

// The first line feed in [p, end), or nullptr. Most lines are short: sixteen bytes at a time in
// place cost less than a call per line.
inline const char* FindLineFeed(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i line_feed = _mm_set1_epi8('\n');
  while (end - p >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, line_feed)));
    if (mask != 0) return p + std::countr_zero(mask);
    p += 16;
  }
#endif
  return static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
}

// ReadSSE for any callable, so that the turn reader's decoding is called directly.
template <class OnData>
Status ReadEvents(ByteReader& stream, OnData& on_data) {
  size_t capacity = kInitialBuffer;
  std::unique_ptr<char[]> buffer(new char[capacity]);
  size_t start = 0;  // first byte of the line being read
  size_t end = 0;    // end of the bytes read so far
  size_t scan = 0;   // bytes before this offset hold no line feed
  PendingEvent event;
  for (;;) {
    while (scan < end) {
      const char* newline = FindLineFeed(buffer.get() + scan, buffer.get() + end);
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
    event.Hold();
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

}  // namespace

Status ReadSSE(ByteReader& stream, const DataFunc& on_data) { return ReadEvents(stream, on_data); }

const Error& ErrResponseIncomplete() {
  static const Error error("response ended before completion");
  return error;
}

Result<std::string> ReadTurnWithProgress(ByteReader& stream, const DeltaFunc& on_delta,
                                         const PhaseFunc& on_phase) {
  std::string id;
  bool done = false;
  Event event;          // one for every other payload: its text keeps its room
  std::string scratch;  // the same for the text of plain delta events
  auto on_data = [&](std::string_view payload) -> Status {
    std::string_view delta;
    if (DecodeDeltaEvent(payload, scratch, delta)) {
      if (!delta.empty() && on_delta) on_delta(delta);
      return OkStatus();
    }
    TAVIX_RETURN_IF_ERROR(DecodeEventInto(payload, event));
    if (!event.error.empty()) return Error(std::move(event.error));
    if (!event.delta.empty() && on_delta) on_delta(event.delta);
    if (on_phase && (event.phase == "queued" || event.phase == "running")) on_phase(event.phase);
    if (event.done) {
      id = std::move(event.id);
      done = true;
      return ErrTurnDone();
    }
    return OkStatus();
  };
  Status status = ReadEvents(stream, on_data);
  if (done) return id;
  if (!status.ok()) return status.error();
  return ErrResponseIncomplete();
}

Result<std::string> ReadTurn(ByteReader& stream, const DeltaFunc& on_delta) {
  return ReadTurnWithProgress(stream, on_delta, nullptr);
}

}  // namespace tavix::wire
