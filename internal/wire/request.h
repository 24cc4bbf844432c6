// The records of a model request: messages, sources, test evidence, the request and a synced turn.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/json.h"
#include "internal/base/json_codec.h"
#include "internal/base/result.h"
#include "internal/wire/source.h"

namespace tavix::wire {

// One conversation message; role is "user" or "assistant".
struct Message {
  std::string role;
  std::string content;

  bool operator==(const Message&) const = default;
};

// The result of a local test run attached to a question. The output is already cleaned and cut to
// its last 2,048 bytes by whoever produced it.
struct TestEvidence {
  std::string profile;
  int64_t exitCode = 0;
  std::string output;

  bool operator==(const TestEvidence&) const = default;
};

// The body of a model request, and the first part of a synced turn.
struct Request {
  std::string prompt;
  std::string model;  // a model route id
  std::string mode;   // "code", "chat", "edit-project", "git-review", "workbench-summary", ...
  std::string context;
  std::vector<std::string> newFiles;   // paths the edit may create
  std::vector<Message> history;        // earlier workbench exchanges, oldest first
  std::string workbenchNotes;
  std::vector<Source> repositoryGuidance;
  std::optional<TestEvidence> testEvidence;
  std::string reviewFinding;
  std::vector<Source> readOnlyReferences;

  // Never sent: the exact-edit format and multiple matches are announced by request headers.
  bool exactEdits = false;
  bool multipleEditMatches = false;
  std::string projectInstructions;

  bool operator==(const Request&) const = default;
};

// The body of a synced project-chat turn: the request, then where it belongs.
struct Turn : Request {
  std::string id;          // the chat to continue; empty starts a new chat
  std::string projectId;
  std::vector<Source> files;               // local files sent with the turn
  std::vector<std::string> projectFiles;   // ids of files stored on the server

  bool operator==(const Turn&) const = default;
};

// Message's members, also embedded by the saved messages of a transcript.
inline constexpr auto kMessageJson = JsonRecord<Message>(
    "Message", JsonField("role", &Message::role), JsonField("content", &Message::content));

Json ToJson(const Message& message);
Json ToJson(const TestEvidence& evidence);
Json ToJson(const Request& request);
Json ToJson(const Turn& turn);

Status FromJson(const Json& value, Message& out, JsonRead read = JsonRead::kLenient);
Status FromJson(const Json& value, TestEvidence& out, JsonRead read = JsonRead::kLenient);
Status FromJson(const Json& value, Request& out, JsonRead read = JsonRead::kLenient);
Status FromJson(const Json& value, Turn& out, JsonRead read = JsonRead::kLenient);

}  // namespace tavix::wire
