#include "internal/wire/chat_records.h"

#include "internal/wire/json_fields.h"

namespace tavix::wire {
namespace {

void WriteChat(const Chat& chat, Json& object) {
  object["id"] = chat.id;
  object["title"] = chat.title;
  object["touched"] = chat.touched;
  object["mode"] = chat.mode;
  object["projectId"] = chat.project_id;
}

Status ReadChat(const Json& object, Chat& out) {
  TAVIX_RETURN_IF_ERROR(ReadString(object, "id", out.id));
  TAVIX_RETURN_IF_ERROR(ReadString(object, "title", out.title));
  TAVIX_RETURN_IF_ERROR(ReadInt(object, "touched", out.touched));
  TAVIX_RETURN_IF_ERROR(ReadString(object, "mode", out.mode));
  return ReadString(object, "projectId", out.project_id);
}

}  // namespace

Json ToJson(const Chat& chat) {
  Json object = Json::object();
  WriteChat(chat, object);
  return object;
}

Json ToJson(const ChatDetail& chat) {
  Json object = Json::object();
  WriteChat(chat, object);
  object["messages"] = RecordList(chat.messages);
  object["files"] = RecordList(chat.files);
  return object;
}

Json ToJson(const SavedMessage& message) {
  Json object = Json::object();
  object["id"] = message.id;
  object["role"] = message.role;
  object["content"] = message.content;
  return object;
}

Json ToJson(const BranchOrigin& origin) {
  Json object = Json::object();
  object["chatId"] = origin.chat_id;
  object["messageId"] = origin.message_id;
  object["title"] = origin.title;
  return object;
}

Json ToJson(const TranscriptPage& page) {
  Json object = Json::object();
  WriteChat(page, object);
  object["messages"] = RecordList(page.messages);
  object["files"] = RecordList(page.files);
  if (!page.older.empty()) object["older"] = page.older;
  if (!page.newer.empty()) object["newer"] = page.newer;
  if (page.origin) object["origin"] = ToJson(*page.origin);
  if (!page.retry_model.empty()) object["retryModel"] = page.retry_model;
  if (page.revised_prompt) object["revisedPrompt"] = true;
  return object;
}

Json ToJson(const BranchRequest& request) {
  Json object = Json::object();
  object["messageId"] = request.message_id;
  object["actionId"] = request.action_id;
  if (!request.title.empty()) object["title"] = request.title;
  return object;
}

Json ToJson(const RetryRequest& request) {
  Json object = Json::object();
  object["messageId"] = request.message_id;
  object["actionId"] = request.action_id;
  object["model"] = request.model;
  if (request.prompt) object["prompt"] = *request.prompt;
  return object;
}

Json ToJson(const ConversationSearch& search) {
  Json object = Json::object();
  object["query"] = search.query;
  if (!search.project_id.empty()) object["projectId"] = search.project_id;
  if (!search.cursor.empty()) object["cursor"] = search.cursor;
  return object;
}

Json ToJson(const ConversationMatch& match) {
  Json object = Json::object();
  WriteChat(match, object);
  if (!match.excerpt.empty()) object["excerpt"] = match.excerpt;
  if (!match.message_id.empty()) object["messageId"] = match.message_id;
  return object;
}

Json ToJson(const ConversationSearchPage& page) {
  Json object = Json::object();
  object["matches"] = RecordList(page.matches);
  if (!page.next.empty()) object["next"] = page.next;
  return object;
}

Json ToJson(const WorkbenchCopy& copy) {
  Json object = Json::object();
  if (!copy.title.empty()) object["title"] = copy.title;
  object["messages"] = RecordList(copy.messages);
  return object;
}

Status FromJson(const Json& value, Chat& out) {
  if (!TAVIX_TRY(BeginRecord(value, "Chat"))) return OkStatus();
  return ReadChat(value, out);
}

Status FromJson(const Json& value, ChatDetail& out) {
  if (!TAVIX_TRY(BeginRecord(value, "ChatDetail"))) return OkStatus();
  TAVIX_RETURN_IF_ERROR(ReadChat(value, out));
  TAVIX_RETURN_IF_ERROR(ReadRecordList(value, "messages", out.messages));
  return ReadRecordList(value, "files", out.files);
}

Status FromJson(const Json& value, SavedMessage& out) {
  if (!TAVIX_TRY(BeginRecord(value, "SavedMessage"))) return OkStatus();
  TAVIX_RETURN_IF_ERROR(ReadString(value, "id", out.id));
  TAVIX_RETURN_IF_ERROR(ReadString(value, "role", out.role));
  return ReadString(value, "content", out.content);
}

Status FromJson(const Json& value, BranchOrigin& out) {
  if (!TAVIX_TRY(BeginRecord(value, "BranchOrigin"))) return OkStatus();
  TAVIX_RETURN_IF_ERROR(ReadString(value, "chatId", out.chat_id));
  TAVIX_RETURN_IF_ERROR(ReadString(value, "messageId", out.message_id));
  return ReadString(value, "title", out.title);
}

Status FromJson(const Json& value, TranscriptPage& out) {
  if (!TAVIX_TRY(BeginRecord(value, "TranscriptPage"))) return OkStatus();
  TAVIX_RETURN_IF_ERROR(ReadChat(value, out));
  TAVIX_RETURN_IF_ERROR(ReadRecordList(value, "messages", out.messages));
  TAVIX_RETURN_IF_ERROR(ReadRecordList(value, "files", out.files));
  TAVIX_RETURN_IF_ERROR(ReadString(value, "older", out.older));
  TAVIX_RETURN_IF_ERROR(ReadString(value, "newer", out.newer));
  TAVIX_RETURN_IF_ERROR(ReadRecord(value, "origin", out.origin));
  TAVIX_RETURN_IF_ERROR(ReadString(value, "retryModel", out.retry_model));
  return ReadBool(value, "revisedPrompt", out.revised_prompt);
}

Status FromJson(const Json& value, BranchRequest& out) {
  if (!TAVIX_TRY(BeginRecord(value, "BranchRequest"))) return OkStatus();
  TAVIX_RETURN_IF_ERROR(ReadString(value, "messageId", out.message_id));
  TAVIX_RETURN_IF_ERROR(ReadString(value, "actionId", out.action_id));
  return ReadString(value, "title", out.title);
}

Status FromJson(const Json& value, RetryRequest& out) {
  if (!TAVIX_TRY(BeginRecord(value, "RetryRequest"))) return OkStatus();
  TAVIX_RETURN_IF_ERROR(ReadString(value, "messageId", out.message_id));
  TAVIX_RETURN_IF_ERROR(ReadString(value, "actionId", out.action_id));
  TAVIX_RETURN_IF_ERROR(ReadString(value, "model", out.model));
  auto it = value.find("prompt");
  if (it == value.end() || it->is_null()) return OkStatus();
  std::string prompt;
  TAVIX_RETURN_IF_ERROR(ReadString(value, "prompt", prompt));
  out.prompt = std::move(prompt);
  return OkStatus();
}

Status FromJson(const Json& value, ConversationSearch& out) {
  if (!TAVIX_TRY(BeginRecord(value, "ConversationSearch"))) return OkStatus();
  TAVIX_RETURN_IF_ERROR(ReadString(value, "query", out.query));
  TAVIX_RETURN_IF_ERROR(ReadString(value, "projectId", out.project_id));
  return ReadString(value, "cursor", out.cursor);
}

Status FromJson(const Json& value, ConversationMatch& out) {
  if (!TAVIX_TRY(BeginRecord(value, "ConversationMatch"))) return OkStatus();
  TAVIX_RETURN_IF_ERROR(ReadChat(value, out));
  TAVIX_RETURN_IF_ERROR(ReadString(value, "excerpt", out.excerpt));
  return ReadString(value, "messageId", out.message_id);
}

Status FromJson(const Json& value, ConversationSearchPage& out) {
  if (!TAVIX_TRY(BeginRecord(value, "ConversationSearchPage"))) return OkStatus();
  TAVIX_RETURN_IF_ERROR(ReadRecordList(value, "matches", out.matches));
  return ReadString(value, "next", out.next);
}

Status FromJson(const Json& value, WorkbenchCopy& out) {
  if (!TAVIX_TRY(BeginRecord(value, "WorkbenchCopy"))) return OkStatus();
  TAVIX_RETURN_IF_ERROR(ReadString(value, "title", out.title));
  return ReadRecordList(value, "messages", out.messages);
}

}  // namespace tavix::wire
