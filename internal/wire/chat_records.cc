/*
 * Describes each chat-related wire struct once, as a constexpr JsonRecord that pairs JSON keys
 * with members, and routes every ToJson and FromJson overload to that record's Write or Read.
 * Records of structs built on Chat or Message reuse the base descriptor through JsonEmbed, so a
 * key added to kChat appears in ChatDetail, TranscriptPage and ConversationMatch as well. The
 * descriptors sit in an unnamed namespace, so other files reach them only through the overloads.
 */
#include "internal/wire/chat_records.h"

namespace tavix::wire {
namespace {

// The quoted strings are the JSON keys, each paired with the member that holds its value; kChat is
// embedded in three records below, so editing it changes all of them.
constexpr auto kChat =
    JsonRecord<Chat>("Chat", JsonField("id", &Chat::id), JsonField("title", &Chat::title),
                     JsonField("touched", &Chat::touched), JsonField("mode", &Chat::mode),
                     JsonField("projectId", &Chat::projectId));

// The embedded Chat keys come first, then the message and file lists; unlike the transcript page,
// no field here carries kOmitEmpty.
constexpr auto kChatDetail = JsonRecord<ChatDetail>("ChatDetail", JsonEmbed(kChat),
                                                    JsonField("messages", &ChatDetail::messages),
                                                    JsonField("files", &ChatDetail::files));

// The id key is listed before the Message keys that kMessageJson adds to this record.
constexpr auto kSavedMessage = JsonRecord<SavedMessage>(
    "SavedMessage", JsonField("id", &SavedMessage::id), JsonEmbed(kMessageJson));

// Every key of a branch origin is listed without a flag.
constexpr auto kBranchOrigin = JsonRecord<BranchOrigin>(
    "BranchOrigin", JsonField("chatId", &BranchOrigin::chatId),
    JsonField("messageId", &BranchOrigin::messageId), JsonField("title", &BranchOrigin::title));

// Only the two cursors, the branch origin, the retry model and revisedPrompt carry kOmitEmpty; the
// Chat keys, messages and files carry no flag.
constexpr auto kTranscriptPage = JsonRecord<TranscriptPage>(
    "TranscriptPage", JsonEmbed(kChat), JsonField("messages", &TranscriptPage::messages),
    JsonField("files", &TranscriptPage::files),
    JsonField("older", &TranscriptPage::older, kOmitEmpty),
    JsonField("newer", &TranscriptPage::newer, kOmitEmpty),
    JsonField("origin", &TranscriptPage::origin, kOmitEmpty),
    JsonField("retryModel", &TranscriptPage::retryModel, kOmitEmpty),
    JsonField("revisedPrompt", &TranscriptPage::revisedPrompt, kOmitEmpty));

// Only title carries kOmitEmpty; the message and action ids are listed plainly.
constexpr auto kBranchRequest =
    JsonRecord<BranchRequest>("BranchRequest", JsonField("messageId", &BranchRequest::messageId),
                              JsonField("actionId", &BranchRequest::actionId),
                              JsonField("title", &BranchRequest::title, kOmitEmpty));

// An absent prompt is left out; a given one is written even when empty.
constexpr auto kRetryRequest = JsonRecord<RetryRequest>(
    "RetryRequest", JsonField("messageId", &RetryRequest::messageId),
    JsonField("actionId", &RetryRequest::actionId), JsonField("model", &RetryRequest::model),
    JsonField("prompt", &RetryRequest::prompt, kOmitEmpty));

// query is listed plainly, while projectId and cursor carry kOmitEmpty.
constexpr auto kConversationSearch = JsonRecord<ConversationSearch>(
    "ConversationSearch", JsonField("query", &ConversationSearch::query),
    JsonField("projectId", &ConversationSearch::projectId, kOmitEmpty),
    JsonField("cursor", &ConversationSearch::cursor, kOmitEmpty));

// Embeds the Chat keys, then the excerpt and message id, both flagged kOmitEmpty.
constexpr auto kConversationMatch = JsonRecord<ConversationMatch>(
    "ConversationMatch", JsonEmbed(kChat),
    JsonField("excerpt", &ConversationMatch::excerpt, kOmitEmpty),
    JsonField("messageId", &ConversationMatch::messageId, kOmitEmpty));

// The matches list has no flag; only the next-page cursor carries kOmitEmpty.
constexpr auto kConversationSearchPage = JsonRecord<ConversationSearchPage>(
    "ConversationSearchPage", JsonField("matches", &ConversationSearchPage::matches),
    JsonField("next", &ConversationSearchPage::next, kOmitEmpty));

// title carries kOmitEmpty and messages does not.
constexpr auto kWorkbenchCopy = JsonRecord<WorkbenchCopy>(
    "WorkbenchCopy", JsonField("title", &WorkbenchCopy::title, kOmitEmpty),
    JsonField("messages", &WorkbenchCopy::messages));

}  // namespace

// Each overload forwards to its descriptor's Write; a new wire struct needs a record above plus a
// ToJson and FromJson pair here and in the header.
Json ToJson(const Chat& chat) { return kChat.Write(chat); }
Json ToJson(const ChatDetail& chat) { return kChatDetail.Write(chat); }
Json ToJson(const SavedMessage& message) { return kSavedMessage.Write(message); }
Json ToJson(const BranchOrigin& origin) { return kBranchOrigin.Write(origin); }
Json ToJson(const TranscriptPage& page) { return kTranscriptPage.Write(page); }
Json ToJson(const BranchRequest& request) { return kBranchRequest.Write(request); }
Json ToJson(const RetryRequest& request) { return kRetryRequest.Write(request); }
Json ToJson(const ConversationSearch& search) { return kConversationSearch.Write(search); }
Json ToJson(const ConversationMatch& match) { return kConversationMatch.Write(match); }
Json ToJson(const ConversationSearchPage& page) { return kConversationSearchPage.Write(page); }
Json ToJson(const WorkbenchCopy& copy) { return kWorkbenchCopy.Write(copy); }

// The read mode reaches the record's Read unchanged; callers that leave it out get
// JsonRead::kLenient from the header's default.
Status FromJson(const Json& value, Chat& out, JsonRead read) {
  return kChat.Read(value, out, read);
}
Status FromJson(const Json& value, ChatDetail& out, JsonRead read) {
  return kChatDetail.Read(value, out, read);
}
Status FromJson(const Json& value, SavedMessage& out, JsonRead read) {
  return kSavedMessage.Read(value, out, read);
}
Status FromJson(const Json& value, BranchOrigin& out, JsonRead read) {
  return kBranchOrigin.Read(value, out, read);
}
Status FromJson(const Json& value, TranscriptPage& out, JsonRead read) {
  return kTranscriptPage.Read(value, out, read);
}
Status FromJson(const Json& value, BranchRequest& out, JsonRead read) {
  return kBranchRequest.Read(value, out, read);
}
Status FromJson(const Json& value, RetryRequest& out, JsonRead read) {
  return kRetryRequest.Read(value, out, read);
}
Status FromJson(const Json& value, ConversationSearch& out, JsonRead read) {
  return kConversationSearch.Read(value, out, read);
}
Status FromJson(const Json& value, ConversationMatch& out, JsonRead read) {
  return kConversationMatch.Read(value, out, read);
}
Status FromJson(const Json& value, ConversationSearchPage& out, JsonRead read) {
  return kConversationSearchPage.Read(value, out, read);
}
Status FromJson(const Json& value, WorkbenchCopy& out, JsonRead read) {
  return kWorkbenchCopy.Read(value, out, read);
}

}  // namespace tavix::wire
