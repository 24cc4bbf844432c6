// Project chats stored on the server: listings, details, transcript pages, branching, retrying,
// searching and copying the workbench into a chat.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/json.h"
#include "internal/base/json_codec.h"
#include "internal/base/result.h"
#include "internal/wire/project_records.h"
#include "internal/wire/request.h"

namespace tavix::wire {

struct Chat {
  std::string id;
  std::string title;
  int64_t touched = 0;  // the server's last-activity stamp, passed through unread
  std::string mode;     // "code" or "chat"
  std::string projectId;

  bool operator==(const Chat&) const = default;
};

struct ChatDetail : Chat {
  std::vector<Message> messages;
  std::vector<FileRef> files;

  bool operator==(const ChatDetail&) const = default;
};

// A message of a transcript page; the id is empty when the page was built from a ChatDetail.
struct SavedMessage : Message {
  std::string id;

  bool operator==(const SavedMessage&) const = default;
};

// The chat a branched chat came from.
struct BranchOrigin {
  std::string chatId;
  std::string messageId;
  std::string title;

  bool operator==(const BranchOrigin&) const = default;
};

// One page of a chat transcript.
struct TranscriptPage : Chat {
  std::vector<SavedMessage> messages;
  std::vector<FileRef> files;
  std::string older;  // cursor for the previous page
  std::string newer;  // cursor for the next page
  std::optional<BranchOrigin> origin;
  std::string retryModel;
  bool revisedPrompt = false;

  bool operator==(const TranscriptPage&) const = default;
};

struct BranchRequest {
  std::string messageId;
  std::string actionId;
  std::string title;

  bool operator==(const BranchRequest&) const = default;
};

// Whether a prompt was given at all is carried by the presence of the member: an absent prompt
// is left out, an empty one is sent as "".
struct RetryRequest {
  std::string messageId;
  std::string actionId;
  std::string model;
  std::optional<std::string> prompt;

  bool operator==(const RetryRequest&) const = default;
};

struct ConversationSearch {
  std::string query;
  std::string projectId;
  std::string cursor;

  bool operator==(const ConversationSearch&) const = default;
};

struct ConversationMatch : Chat {
  std::string excerpt;
  std::string messageId;

  bool operator==(const ConversationMatch&) const = default;
};

struct ConversationSearchPage {
  std::vector<ConversationMatch> matches;
  std::string next;  // cursor of the next page

  bool operator==(const ConversationSearchPage&) const = default;
};

struct WorkbenchCopy {
  std::string title;
  std::vector<Message> messages;

  bool operator==(const WorkbenchCopy&) const = default;
};

Json ToJson(const Chat& chat);
Json ToJson(const ChatDetail& chat);
Json ToJson(const SavedMessage& message);
Json ToJson(const BranchOrigin& origin);
Json ToJson(const TranscriptPage& page);
Json ToJson(const BranchRequest& request);
Json ToJson(const RetryRequest& request);
Json ToJson(const ConversationSearch& search);
Json ToJson(const ConversationMatch& match);
Json ToJson(const ConversationSearchPage& page);
Json ToJson(const WorkbenchCopy& copy);

Status FromJson(const Json& value, Chat& out, JsonRead read = JsonRead::kLenient);
Status FromJson(const Json& value, ChatDetail& out, JsonRead read = JsonRead::kLenient);
Status FromJson(const Json& value, SavedMessage& out, JsonRead read = JsonRead::kLenient);
Status FromJson(const Json& value, BranchOrigin& out, JsonRead read = JsonRead::kLenient);
Status FromJson(const Json& value, TranscriptPage& out, JsonRead read = JsonRead::kLenient);
Status FromJson(const Json& value, BranchRequest& out, JsonRead read = JsonRead::kLenient);
Status FromJson(const Json& value, RetryRequest& out, JsonRead read = JsonRead::kLenient);
Status FromJson(const Json& value, ConversationSearch& out, JsonRead read = JsonRead::kLenient);
Status FromJson(const Json& value, ConversationMatch& out, JsonRead read = JsonRead::kLenient);
Status FromJson(const Json& value, ConversationSearchPage& out, JsonRead read = JsonRead::kLenient);
Status FromJson(const Json& value, WorkbenchCopy& out, JsonRead read = JsonRead::kLenient);

}  // namespace tavix::wire
