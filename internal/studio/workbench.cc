/*
 * Keeps the workbench history within fixed bounds. Record trims both sides, clips a reply to the
 * room its prompt leaves, and drops whole oldest exchanges until at most 12 messages and 32,768
 * content bytes remain.
 */
#include "internal/studio/workbench.h"

#include "internal/base/text.h"
#include "internal/wire/text_rules.h"

namespace tavix::studio {
namespace {

constexpr size_t kMaxMessages = 12;
constexpr size_t kMaxContentBytes = 32768;

size_t ContentBytes(const std::vector<wire::Message>& messages) {
  size_t total = 0;
  for (const auto& message : messages) total += message.content.size();
  return total;
}

}  // namespace

Status Workbench::SetNotes(std::string_view notes) {
  notes_ = TAVIX_TRY(wire::NormalizeWorkbenchNotes(notes));
  return OkStatus();
}

size_t Workbench::ReplyRoom(std::string_view prompt) {
  size_t size = TrimSpace(prompt).size();
  // A prompt of 32,768 bytes or more leaves no room; a 1,000-byte prompt leaves 31,768.
  return size >= kMaxContentBytes ? 0 : kMaxContentBytes - size;
}

void Workbench::Record(std::string_view prompt_text, std::string_view reply_text) {
  std::string prompt(TrimSpace(prompt_text));
  std::string reply(TrimSpace(reply_text));
  if (reply.size() > ReplyRoom(prompt)) reply = wire::ClipReply(reply, ReplyRoom(prompt));
  // Checked after clipping, so a reply clipped to nothing is dropped as well.
  if (prompt.empty() || reply.empty()) return;
  messages_.push_back({"user", std::move(prompt)});
  messages_.push_back({"assistant", std::move(reply)});
  while (messages_.size() > kMaxMessages || ContentBytes(messages_) > kMaxContentBytes) {
    // Removing two at a time drops a whole exchange, so the history still starts with a user
    // message.
    messages_.erase(messages_.begin(), messages_.begin() + 2);
  }
}

void Workbench::Reset() {
  messages_.clear();
  notes_.clear();
}

}  // namespace tavix::studio
