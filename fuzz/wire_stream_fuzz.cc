// The event-stream reader and the turn reader on arbitrary server bytes. Checks that the readers
// stay within their bounds and that the way the bytes are split into reads changes nothing.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "internal/wire/event_stream.h"

namespace {

using namespace tavix;
using namespace tavix::wire;

void Check(bool condition) {
  if (!condition) std::abort();
}

struct Outcome {
  std::vector<std::string> payloads;
  std::string error;
};

Outcome ReadPayloads(std::string_view stream, size_t chunk) {
  Outcome out;
  StringReader reader(stream, chunk);
  Status status = ReadSSE(reader, [&](std::string_view payload) {
    Check(payload.size() <= kMaxEventData);
    out.payloads.emplace_back(payload);
    return OkStatus();
  });
  if (!status.ok()) out.error = status.error().Message();
  return out;
}

}  // namespace

// Input: one byte choosing the read size, one byte of flags, then the stream. Flags 0xC0 repeat the
// stream until it passes 300 KiB, so that short inputs reach the line and event limits.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  size_t chunk = 1 + data[0] % 97;
  bool grow = (data[1] & 0xC0) == 0xC0;
  if (grow) chunk *= 251;  // long streams in tiny reads would only slow the search down
  std::string stream(reinterpret_cast<const char*>(data + 2), size - 2);
  if (grow && !stream.empty()) {
    std::string piece = stream;
    while (stream.size() < 300 * 1024) stream += piece;
  }

  Outcome whole = ReadPayloads(stream, static_cast<size_t>(-1));
  Outcome split = ReadPayloads(stream, chunk);
  Check(whole.payloads == split.payloads);
  Check(whole.error == split.error);

  std::string deltas;
  StringReader reader(stream, chunk);
  auto id = ReadTurnWithProgress(
      reader, [&](std::string_view delta) { deltas.append(delta); },
      [&](std::string_view phase) { Check(phase == "queued" || phase == "running"); });
  if (!id.ok()) Check(!id.error().Message().empty());
  Check(deltas.size() <= stream.size());
  return 0;
}
