/*
 * Gives the request records their JSON forms through constexpr field tables built with JsonRecord
 * and JsonField. Each ToJson or FromJson overload hands its value to one table's Write or Read.
 * Field names and order therefore live in one place for both directions. Turn's table embeds
 * Request's table, so a turn's object carries the request members beside its own.
 */
#include "internal/wire/request.h"

namespace tavix::wire {
namespace {

// None of the three fields has kOmitEmpty, so a zero exit code and empty output are still written.
constexpr auto kTestEvidence = JsonRecord<TestEvidence>(
    "TestEvidence", JsonField("profile", &TestEvidence::profile),
    JsonField("exitCode", &TestEvidence::exitCode), JsonField("output", &TestEvidence::output));

// exactEdits, multipleEditMatches and projectInstructions are never sent.
constexpr auto kRequest = JsonRecord<Request>(
    "Request", JsonField("prompt", &Request::prompt), JsonField("model", &Request::model),
    JsonField("mode", &Request::mode), JsonField("context", &Request::context, kOmitEmpty),
    JsonField("newFiles", &Request::newFiles, kOmitEmpty),
    JsonField("history", &Request::history, kOmitEmpty),
    JsonField("workbenchNotes", &Request::workbenchNotes, kOmitEmpty),
    JsonField("repositoryGuidance", &Request::repositoryGuidance, kOmitEmpty),
    JsonField("testEvidence", &Request::testEvidence, kOmitEmpty),
    JsonField("reviewFinding", &Request::reviewFinding, kOmitEmpty),
    JsonField("readOnlyReferences", &Request::readOnlyReferences, kOmitEmpty));

// JsonEmbed puts the request's members directly in the turn's object rather than under a nested
// key. With kOmitEmpty, an empty id writes no id field at all.
constexpr auto kTurn =
    JsonRecord<Turn>("Turn", JsonEmbed(kRequest), JsonField("id", &Turn::id, kOmitEmpty),
                     JsonField("projectId", &Turn::projectId, kOmitEmpty),
                     JsonField("files", &Turn::files, kOmitEmpty),
                     JsonField("projectFiles", &Turn::projectFiles, kOmitEmpty));

}  // namespace

// Message's table is kMessageJson, defined in the header, not in this file.
Json ToJson(const Message& message) { return kMessageJson.Write(message); }
Json ToJson(const TestEvidence& evidence) { return kTestEvidence.Write(evidence); }
Json ToJson(const Request& request) { return kRequest.Write(request); }
Json ToJson(const Turn& turn) { return kTurn.Write(turn); }

// The read mode defaults to JsonRead::kLenient in the header's declarations.
Status FromJson(const Json& value, Message& out, JsonRead read) {
  return kMessageJson.Read(value, out, read);
}
Status FromJson(const Json& value, TestEvidence& out, JsonRead read) {
  return kTestEvidence.Read(value, out, read);
}
Status FromJson(const Json& value, Request& out, JsonRead read) {
  return kRequest.Read(value, out, read);
}
Status FromJson(const Json& value, Turn& out, JsonRead read) {
  return kTurn.Read(value, out, read);
}

}  // namespace tavix::wire
