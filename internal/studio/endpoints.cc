// The Connection operations that exchange one JSON reply.
#include "internal/base/format.h"
#include "internal/studio/connection.h"
#include "internal/studio/send_request.h"

namespace tavix::studio {
namespace {

// The most bytes read of each endpoint's reply; a longer reply is cut short and then fails to
// decode. Lists and single records get small caps, a whole chat 8,388,608 bytes and a transcript
// page 25,165,824.
constexpr size_t kModelsLimit = 65536;
constexpr size_t kProjectLimit = 65536;
constexpr size_t kChatsLimit = 262144;
constexpr size_t kSearchLimit = 262144;
constexpr size_t kCopyLimit = 16384;
constexpr size_t kFilesLimit = 65536;
constexpr size_t kInstructionsLimit = 32768;
constexpr size_t kChatLimit = 8388608;
constexpr size_t kTranscriptLimit = 25165824;
constexpr size_t kBranchLimit = 32768;

// A chat or a page of one holds at most this many messages and files; entries that carry nothing
// are dropped before they count, or become records.
constexpr std::string_view kMessageFields[] = {"id", "role", "content"};
constexpr std::string_view kFileFields[] = {"path", "size", "url", "title"};
// Each bound gives the list member, the fields read from its entries, its cap and the error text.
// Chat and Transcript both pass this table to GetJson.
constexpr JsonListBound kChatLists[] = {
    {"messages", kMessageFields, 5000, "Studio sent more than 5,000 messages at once"},
    {"files", kFileFields, 1000, "Studio sent more than 1,000 files at once"},
};

// True only for a ResponseError whose status is among statuses. A transport error gives false, so
// no status-based fallback applies to an unreachable server.
bool HasStatus(const Error& err, std::initializer_list<int> statuses) {
  const ResponseError* response = As<ResponseError>(err);
  if (response == nullptr) return false;
  for (int status : statuses) {
    if (response->status == status) return true;
  }
  return false;
}

// Escaping keeps an identifier such as "x/y" as the one segment "x%2Fy", so it can't reach another
// route.
std::string ChatPath(const std::string& chatId) {
  return "/api/sync/chats/" + EscapePathSegment(chatId);
}

// Posts body, reads at most limit bytes of JSON and decodes it leniently into T. The first failing
// step's error is returned unchanged, so a ResponseError stays visible to HasStatus.
template <class T>
Result<T> PostJson(const Context& ctx, const Connection& connection, const std::string& path,
                   std::string body, size_t limit) {
  auto response = TAVIX_TRY(SendRequest(ctx, connection, "POST", path, std::move(body)));
  Json value = TAVIX_TRY(ReadJsonReply(*response, limit));
  T out;
  TAVIX_RETURN_IF_ERROR(ReadJsonValue(value, out, JsonRead::kLenient, ""));
  return out;
}

}  // namespace

Result<std::vector<wire::Model>> Connection::Models(const Context& ctx) const {
  std::vector<wire::Model> models;
  TAVIX_RETURN_IF_ERROR(GetJson(ctx, *this, "/api/models", kModelsLimit, models));
  return models;
}

// Calls SendRequest directly instead of GetJson so the status can be checked before any body is
// read.
Result<std::optional<wire::Project>> Connection::SyncProject(const Context& ctx) const {
  auto response = SendRequest(ctx, *this, "GET", "/api/sync/project", std::nullopt);
  if (!response.ok()) {
    // The token is not paired with a project.
    if (HasStatus(response.error(), {401, 404})) return std::optional<wire::Project>();
    return response.error();
  }
  Json value = TAVIX_TRY(ReadJsonReply(**response, kProjectLimit));
  std::optional<wire::Project> project;  // a null reply is no project
  TAVIX_RETURN_IF_ERROR(ReadJsonValue(value, project, JsonRead::kLenient, ""));
  return project;
}

Result<std::vector<wire::Chat>> Connection::Chats(const Context& ctx) const {
  std::vector<wire::Chat> chats;
  TAVIX_RETURN_IF_ERROR(GetJson(ctx, *this, "/api/sync/chats", kChatsLimit, chats));
  return chats;
}

Result<wire::ConversationSearchPage> Connection::SearchChats(const Context& ctx,
                                                             const std::string& query,
                                                             const std::string& cursor) const {
  wire::ConversationSearch search;
  search.query = query;
  search.cursor = cursor;
  return PostJson<wire::ConversationSearchPage>(ctx, *this, "/api/sync/chats/search",
                                                EncodeJsonValue(search), kSearchLimit);
}

// Encoded without HTML escaping and with a trailing newline, then sized before sending, so an
// oversized transcript costs no request.
Result<wire::Chat> Connection::CopyWorkbench(const Context& ctx, const std::string& title,
                                             const std::vector<wire::Message>& messages) const {
  std::string body =
      EncodeJsonValue(wire::WorkbenchCopy{title, messages}, {.escape_html = false});
  body += '\n';
  if (body.size() > kMaxRequestBody) return Error("the workbench transcript is too large to copy");
  auto chat = PostJson<wire::Chat>(ctx, *this, "/api/sync/chats", std::move(body), kCopyLimit);
  if (!chat.ok()) {
    if (HasStatus(chat.error(), {404, 405}))
      return Error("this Studio server does not support copying workbench sessions");
    return chat.error();
  }
  // A reply without an id or a project, or not in code mode, is not taken as the copy.
  if (chat->id.empty() || chat->mode != "code" || chat->projectId.empty())
    return Error("Studio did not confirm the copied conversation");
  return chat;
}

Result<std::vector<wire::ProjectFile>> Connection::ProjectFiles(const Context& ctx) const {
  std::vector<wire::ProjectFile> files;
  TAVIX_RETURN_IF_ERROR(GetJson(ctx, *this, "/api/sync/files", kFilesLimit, files));
  return files;
}

Result<std::string> Connection::ProjectInstructions(const Context& ctx) const {
  wire::ProjectInstructions instructions;
  TAVIX_RETURN_IF_ERROR(
      GetJson(ctx, *this, "/api/sync/instructions", kInstructionsLimit, instructions));
  return instructions.instructions;
}

Result<wire::ChatDetail> Connection::Chat(const Context& ctx, const std::string& chatId) const {
  wire::ChatDetail chat;
  TAVIX_RETURN_IF_ERROR(GetJson(ctx, *this, ChatPath(chatId), kChatLimit, chat, kChatLists));
  return chat;
}

Result<wire::TranscriptPage> Connection::Transcript(const Context& ctx, const std::string& chatId,
                                                    const std::string& direction,
                                                    const std::string& cursor) const {
  std::string path = ChatPath(chatId) + "/messages";
  // direction is used only with a cursor; an empty cursor asks for the default page.
  if (!cursor.empty()) path += "?" + EscapeQuery(direction) + "=" + EscapeQuery(cursor);
  wire::TranscriptPage page;
  Status status = GetJson(ctx, *this, path, kTranscriptLimit, page, kChatLists);
  if (status.ok()) return page;
  // Servers without the transcript endpoint still serve the whole chat.
  if (!cursor.empty() || !HasStatus(status.error(), {404, 405})) return status.error();
  // The fallback reads the whole chat, so the caller sees its failure rather than the 404 or 405.
  wire::ChatDetail chat = TAVIX_TRY(Chat(ctx, chatId));
  wire::TranscriptPage whole;
  // Assigns the shared Chat base fields by slicing, then moves the files and wraps each message
  // with an empty identifier, since a whole chat carries none.
  static_cast<wire::Chat&>(whole) = static_cast<const wire::Chat&>(chat);
  whole.files = std::move(chat.files);
  for (wire::Message& message : chat.messages) {
    whole.messages.push_back(wire::SavedMessage{std::move(message), ""});
  }
  return whole;
}

Result<wire::Chat> Connection::BranchChat(const Context& ctx, const std::string& chatId,
                                          const wire::BranchRequest& request) const {
  return PostJson<wire::Chat>(ctx, *this, ChatPath(chatId) + "/branch", EncodeJsonValue(request),
                              kBranchLimit);
}

}  // namespace tavix::studio
