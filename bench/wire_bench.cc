// The event-stream reader's throughput on a large synthetic reply, and the cost of encoding a
// model request at the size limit.
#include <benchmark/benchmark.h>

#include <string>

#include "internal/base/json.h"
#include "internal/wire/event.h"
#include "internal/wire/event_stream.h"
#include "internal/wire/request.h"

namespace {

using namespace tavix;
using namespace tavix::wire;

// About 64 MiB of delta events of mixed sizes, as a model streams them, with CRLF line ends in
// part and a keep-alive comment now and then, closed by a done event.
const std::string& SyntheticStream() {
  static const std::string stream = [] {
    std::string out;
    const std::string words = "the quick brown fox jumps over the lazy dog \"quoted\" <tag> & caf\xc3\xa9 ";
    size_t i = 0;
    while (out.size() < (64u << 20)) {
      Event event;
      event.delta = words.substr(0, 8 + (i * 37) % (words.size() - 8));
      out += "data: " + EncodeJson(ToJson(event));
      out += (i % 3 == 0) ? "\r\n\r\n" : "\n\n";
      if (i % 500 == 0) out += ": keep-alive\n\n";
      ++i;
    }
    out += "data: {\"done\":true,\"id\":\"chat-1\"}\n\n";
    return out;
  }();
  return stream;
}

// Reads in the pieces a network transfer hands over.
constexpr size_t kReadSize = 16384;

void BM_ReadSSE(benchmark::State& state) {
  const std::string& stream = SyntheticStream();
  for (auto _ : state) {
    StringReader reader(stream, kReadSize);
    size_t events = 0;
    Status status = ReadSSE(reader, [&](std::string_view payload) {
      events += payload.size() > 0;
      return OkStatus();
    });
    if (!status.ok()) state.SkipWithError(status.error().Message().c_str());
    benchmark::DoNotOptimize(events);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * stream.size());
}
BENCHMARK(BM_ReadSSE)->Unit(benchmark::kMillisecond);

void BM_ReadTurn(benchmark::State& state) {
  const std::string& stream = SyntheticStream();
  for (auto _ : state) {
    StringReader reader(stream, kReadSize);
    size_t text = 0;
    auto id = ReadTurn(reader, [&](std::string_view delta) { text += delta.size(); });
    if (!id.ok()) state.SkipWithError(id.error().Message().c_str());
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * stream.size());
}
BENCHMARK(BM_ReadTurn)->Unit(benchmark::kMillisecond);

// A request of about 128 KiB: selected files as context, history and references.
Request LargeRequest() {
  Request request;
  request.prompt = "Refactor the retry loop so that <timeouts> & cancellations are handled alike.";
  request.model = "studio-large";
  request.mode = "edit-project";
  std::string file;
  while (file.size() < 8000) file += "func retry(ctx context.Context, n int) error {\n\treturn nil // \"done\"\n}\n";
  for (int i = 0; i < 8; ++i) request.context += "--- src/file" + std::to_string(i) + ".go\n" + file;
  for (int i = 0; i < 6; ++i) {
    request.history.push_back({"user", "question " + std::to_string(i) + ": " + file.substr(0, 2000)});
    request.history.push_back({"assistant", "answer " + std::to_string(i) + ": " + file.substr(0, 2500)});
  }
  request.workbenchNotes = "Keep the public API; tests live in retry_test.go.";
  for (int i = 0; i < 4; ++i) request.readOnlyReferences.push_back({"ref/r" + std::to_string(i) + ".go", file, 1, 40});
  return request;
}

void BM_EncodeRequest128K(benchmark::State& state) {
  Request request = LargeRequest();
  size_t size = EncodeJson(ToJson(request)).size();
  for (auto _ : state) {
    std::string encoded = EncodeJson(ToJson(request));
    benchmark::DoNotOptimize(encoded.data());
  }
  state.counters["request_bytes"] = static_cast<double>(size);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
}
BENCHMARK(BM_EncodeRequest128K)->Unit(benchmark::kMicrosecond);

}  // namespace
