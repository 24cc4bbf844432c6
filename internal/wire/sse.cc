#include "internal/wire/sse.h"

#include <cstring>
#include <memory>
#include <string>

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

}  // namespace tavix::wire
