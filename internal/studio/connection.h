// The Studio connection: a server origin and a token, with one operation per server endpoint.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/json.h"
#include "internal/base/json_codec.h"
#include "internal/base/result.h"
#include "internal/wire/chat_records.h"
#include "internal/wire/event_stream.h"
#include "internal/wire/project_records.h"
#include "internal/wire/request.h"

namespace tavix::studio {

// The error of a request that reached the server and got a status outside 200–299. The error's
// text is the message alone; callers that need the status find it with As<ResponseError>().
struct ResponseError : ErrorDetail {
  int status = 0;
  std::string message;
};

// "request too large. Select fewer files or a shorter prompt": an encoded model request over
// 131,072 bytes. Recognise it with Is().
const Error& ErrRequestTooLarge();

// "server must be an HTTPS origin or loopback HTTP origin" unless server is exactly a scheme,
// "://" and a host with an optional port: "https", or "http" for the host 127.0.0.1.
Status ValidateOrigin(std::string_view server);

// A model request for reviewing a local Git diff: the trimmed focus as the prompt and the diff as
// the context, after both passed the review rules. Sends nothing.
Result<wire::Request> GitReviewRequest(const std::string& model, std::string_view focus,
                                       const std::string& diff);

// A plain value, copied freely; no operation changes it. Every operation takes a cancellable
// context first; ending it aborts the request, also in the middle of a streamed reply.
struct Connection {
  std::string server;  // origin without a trailing slash
  std::string token;   // 43 characters

  // The origin rules, then the token: exactly 43 of A–Z, a–z, 0–9, "_" and "-".
  Status Validate() const;

  Result<std::vector<wire::Model>> Models(const Context& ctx) const;
  // The project paired with the token; none (and no error) when the server answers 401 or 404.
  Result<std::optional<wire::Project>> SyncProject(const Context& ctx) const;
  Result<std::vector<wire::Chat>> Chats(const Context& ctx) const;
  Result<wire::ConversationSearchPage> SearchChats(const Context& ctx, const std::string& query,
                                                   const std::string& cursor) const;
  // Copies the workbench transcript into a new chat of the paired project.
  Result<wire::Chat> CopyWorkbench(const Context& ctx, const std::string& title,
                                   const std::vector<wire::Message>& messages) const;
  Result<std::vector<wire::ProjectFile>> ProjectFiles(const Context& ctx) const;
  Result<std::string> ProjectInstructions(const Context& ctx) const;
  Result<wire::ChatDetail> Chat(const Context& ctx, const std::string& chatId) const;
  // One page of a transcript. direction is "around", "before" or "after" and is sent only with a
  // cursor. Servers without the transcript endpoint are read through Chat when no cursor is given.
  Result<wire::TranscriptPage> Transcript(const Context& ctx, const std::string& chatId,
                                          const std::string& direction,
                                          const std::string& cursor) const;
  Result<wire::Chat> BranchChat(const Context& ctx, const std::string& chatId,
                                const wire::BranchRequest& request) const;

  // Streams a model reply to on_delta. An over-large request is sent again without its oldest
  // exchange until it fits; nothing else is trimmed.
  Status Complete(const Context& ctx, const wire::Request& request,
                  const wire::DeltaFunc& on_delta) const;
  // Streams a synced turn and returns the identifier of the chat the server saved it in.
  Result<std::string> SyncTurn(const Context& ctx, const wire::Turn& turn,
                               const wire::DeltaFunc& on_delta) const;
  Result<std::string> RetryChat(const Context& ctx, const std::string& chatId,
                                const wire::RetryRequest& request,
                                const wire::DeltaFunc& on_delta) const;

  // Drafts workbench notes that summarise history, refining notes, in as many model requests as
  // the model's context requires. Changes nothing.
  Result<std::string> DraftWorkbenchNotes(const Context& ctx, const std::string& model,
                                          const std::string& notes,
                                          const std::vector<wire::Message>& history) const;

  bool operator==(const Connection&) const = default;
};

// The form kept in the remembered-connection file: {"server":...,"token":...}.
Json ToJson(const Connection& connection);
Status FromJson(const Json& value, Connection& out, JsonRead read = JsonRead::kLenient);

}  // namespace tavix::studio
