// The synced project chat commands: each forwards to one Studio operation with a fixed deadline,
// without an open folder and while local work is pending.
#include <chrono>

#include "cmd/desktop/desktop.h"
#include "cmd/desktop/stop_texts.h"

namespace tavix::desktop {
namespace {

using namespace std::chrono_literals;

// Runs call with a context that ends after limit; mu_ is not held meanwhile.
template <class F>
auto within(const Context& parent, Clock::duration limit, F&& call) {
  auto [limited, cancel] = WithTimeout(parent, limit);
  auto result = call(limited);
  cancel();
  return result;
}

}  // namespace

Result<studio::Connection> Desktop::syncConnection() {
  std::lock_guard lock(mu_);
  if (!project_) return Error("connect a project sync token first");
  return connection_;
}

Result<std::vector<wire::Chat>> Desktop::SyncChats() {
  studio::Connection sync = TAVIX_TRY(syncConnection());
  return within(ctx_, 15s, [&](const Context& ctx) { return sync.Chats(ctx); });
}

Result<std::vector<wire::ProjectFile>> Desktop::SyncFiles() {
  studio::Connection sync = TAVIX_TRY(syncConnection());
  return within(ctx_, 15s, [&](const Context& ctx) { return sync.ProjectFiles(ctx); });
}

Result<wire::ProjectInstructions> Desktop::SyncInstructions() {
  studio::Connection sync = TAVIX_TRY(syncConnection());
  std::string text = TAVIX_TRY(
      within(ctx_, 15s, [&](const Context& ctx) { return sync.ProjectInstructions(ctx); }));
  return wire::ProjectInstructions{std::move(text)};
}

Result<wire::ConversationSearchPage> Desktop::SearchSyncChats(std::string query,
                                                              std::string cursor) {
  studio::Connection sync = TAVIX_TRY(syncConnection());
  return within(ctx_, 12s,
                [&](const Context& ctx) { return sync.SearchChats(ctx, query, cursor); });
}

Result<wire::ChatDetail> Desktop::SyncChat(std::string chatId) {
  studio::Connection sync = TAVIX_TRY(syncConnection());
  return within(ctx_, 15s, [&](const Context& ctx) { return sync.Chat(ctx, chatId); });
}

Result<wire::TranscriptPage> Desktop::SyncTranscript(std::string chatId, std::string direction,
                                                     std::string cursor) {
  studio::Connection sync = TAVIX_TRY(syncConnection());
  return within(ctx_, 15s, [&](const Context& ctx) {
    return sync.Transcript(ctx, chatId, direction, cursor);
  });
}

Result<wire::Chat> Desktop::BranchSyncChat(std::string chatId, wire::BranchRequest request) {
  studio::Connection sync = TAVIX_TRY(syncConnection());
  return within(ctx_, 15s,
                [&](const Context& ctx) { return sync.BranchChat(ctx, chatId, request); });
}

// The retry is the running operation: its reply streams to the page as it arrives, and Stop ends
// it. The page keeps the text it was sent, so the answer names only the new chat, and the reply,
// however long, is never held here. The local workbench is not touched.
Result<Response> Desktop::RetrySyncChat(std::string chatId, std::string id,
                                        wire::RetryRequest request) {
  Generation generation;
  generation.sync = true;
  Admitted admitted = TAVIX_TRY(begin(generation));
  Context ctx = queueContext(admitted.ctx, id);
  Response response;
  Result<std::string> saved =
      admitted.connection.RetryChat(ctx, chatId, request, [&](std::string_view delta) {
        if (emitDelta_) emitDelta_(id, std::string(delta));
      });
  if (!saved.ok()) {
    if (admitted.ctx.Done()) return Error(kGenerationStopped);
    return saved.error();
  }
  response.chatId = *saved;
  return response;
}

}  // namespace tavix::desktop
