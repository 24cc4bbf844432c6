// The local workbench: a short, bounded history of exchanges and the notes the user pinned, both
// sent with later requests so that the model keeps its context.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/wire/request.h"

namespace tavix::studio {

// The history always alternates user and assistant, starting with the user, holds at most six
// exchanges and 32 KiB of content, and has no blank content. Not safe for concurrent use: its
// owner guards it.
class Workbench {
 public:
  std::vector<wire::Message> History() const { return messages_; }
  const std::string& Notes() const { return notes_; }

  // Stores the normalized notes; on error the notes stay as they were.
  Status SetNotes(std::string_view notes);

  // Replaces the history with messages that the caller has validated.
  void Resume(std::vector<wire::Message> messages) { messages_ = std::move(messages); }

  // Appends an answered prompt, clipping a reply that would not fit beside it and dropping the
  // oldest exchanges until the history fits again. An exchange with nothing left on either side
  // is not recorded.
  void Record(std::string_view prompt, std::string_view reply);
  // The most of a reply that Record keeps beside prompt; a longer reply is clipped to it.
  static size_t ReplyRoom(std::string_view prompt);

  void ClearHistory() { messages_.clear(); }
  // Forgets the history and the notes.
  void Reset();

 private:
  std::vector<wire::Message> messages_;
  std::string notes_;
};

}  // namespace tavix::studio
