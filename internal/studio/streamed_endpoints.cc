// Streamed operations: model completions, synced turns and retries.
#include "internal/base/format.h"
#include "internal/studio/connection.h"
#include "internal/studio/queue_progress.h"
#include "internal/studio/send_request.h"
#include "internal/wire/event_stream.h"

namespace tavix::studio {
namespace {

// Reads a streamed reply, turning queue phases into progress messages when ctx asks for them.
Result<std::string> ReadStreamedTurn(const Context& ctx, wire::ByteReader& body,
                                     const wire::DeltaFunc& on_delta) {
  // QueueProgress gives null when the context carries no callback, and then the plain reader is
  // used, so phase events produce no messages at all.
  const QueueProgressFunc* progress = QueueProgress(ctx);
  if (progress == nullptr) return wire::ReadTurn(body, on_delta);
  // Only the "queued" and "running" phases produce a message; any other phase, such as "booting",
  // is dropped without a call.
  return wire::ReadTurnWithProgress(body, on_delta, [progress](std::string_view phase) {
    if (phase == "queued") {
      (*progress)("Queued on RunPod. Starting a worker can take a few minutes.");
    } else if (phase == "running") {
      (*progress)("RunPod is generating.");
    }
  });
}

Result<std::string> Stream(const Context& ctx, const Connection& connection,
                           const std::string& path, const Json& body,
                           const wire::DeltaFunc& on_delta) {
  // The size check runs on the encoded JSON before anything is sent, so an oversized body never
  // reaches the network and Complete can catch ErrRequestTooLarge and retry with less history.
  std::string encoded = EncodeJson(body);
  if (encoded.size() > kMaxRequestBody) return ErrRequestTooLarge();
  auto response = TAVIX_TRY(SendRequest(ctx, connection, "POST", path, std::move(encoded)));
  // The result is the identifier carried by the final event. Deltas reach on_delta while the body
  // is still being read.
  return ReadStreamedTurn(ctx, *response, on_delta);
}

Result<std::string> SavedTurn(const Context& ctx, const Connection& connection,
                              const std::string& path, const Json& body,
                              const wire::DeltaFunc& on_delta) {
  std::string id = TAVIX_TRY(Stream(ctx, connection, path, body, on_delta));
  // An empty identifier means the stream finished without naming a saved conversation; for the
  // sync endpoints this is an error even though the stream itself ended normally.
  if (id.empty()) return Error("Studio did not confirm the saved conversation");
  return id;
}

}  // namespace

Status Connection::Complete(const Context& ctx, const wire::Request& request,
                            const wire::DeltaFunc& on_delta) const {
  // The copy is trimmed, never the caller's request; the identifier returned by the stream is
  // discarded.
  wire::Request trimmed = request;
  for (;;) {
    auto id = Stream(ctx, *this, "/api/complete", wire::ToJson(trimmed), on_delta);
    if (id.ok()) return OkStatus();
    // Trimming happens only on a size error while at least two messages remain, so other errors
    // return at once. Example: four 40000-character messages fail, the first two are erased, and
    // the remaining two fit. A lone leftover message is never dropped, and the size error is
    // returned instead.
    if (!Is(id.error(), ErrRequestTooLarge()) || trimmed.history.size() < 2) return id.error();
    // Drop the oldest exchange and try again.
    trimmed.history.erase(trimmed.history.begin(), trimmed.history.begin() + 2);
  }
}

Result<std::string> Connection::SyncTurn(const Context& ctx, const wire::Turn& turn,
                                         const wire::DeltaFunc& on_delta) const {
  // No trimming loop here: an oversized turn fails on the first attempt.
  return SavedTurn(ctx, *this, "/api/sync/turn", wire::ToJson(turn), on_delta);
}

Result<std::string> Connection::RetryChat(const Context& ctx, const std::string& chatId,
                                          const wire::RetryRequest& request,
                                          const wire::DeltaFunc& on_delta) const {
  // The chat id is escaped as one path segment, so "c/1" becomes "c%2F1" and cannot add a path
  // level.
  return SavedTurn(ctx, *this, "/api/sync/chats/" + EscapePathSegment(chatId) + "/retry",
                   wire::ToJson(request), on_delta);
}

}  // namespace tavix::studio
