#include "internal/wire/request.h"

namespace tavix::wire {
namespace {

constexpr auto kTestEvidence = JsonRecord<TestEvidence>(
    "TestEvidence", JsonField("profile", &TestEvidence::profile),
    JsonField("exitCode", &TestEvidence::exitCode), JsonField("output", &TestEvidence::output));

// exact_edits, multiple_edit_matches and project_instructions are never sent.
constexpr auto kRequest = JsonRecord<Request>(
    "Request", JsonField("prompt", &Request::prompt), JsonField("model", &Request::model),
    JsonField("mode", &Request::mode), JsonField("context", &Request::context, kOmitEmpty),
    JsonField("newFiles", &Request::new_files, kOmitEmpty),
    JsonField("history", &Request::history, kOmitEmpty),
    JsonField("workbenchNotes", &Request::workbench_notes, kOmitEmpty),
    JsonField("repositoryGuidance", &Request::repository_guidance, kOmitEmpty),
    JsonField("testEvidence", &Request::test_evidence, kOmitEmpty),
    JsonField("reviewFinding", &Request::review_finding, kOmitEmpty),
    JsonField("readOnlyReferences", &Request::read_only_references, kOmitEmpty));

constexpr auto kTurn =
    JsonRecord<Turn>("Turn", JsonEmbed(kRequest), JsonField("id", &Turn::id, kOmitEmpty),
                     JsonField("projectId", &Turn::project_id, kOmitEmpty),
                     JsonField("files", &Turn::files, kOmitEmpty),
                     JsonField("projectFiles", &Turn::project_files, kOmitEmpty));

}  // namespace

Json ToJson(const Message& message) { return kMessageJson.Write(message); }
Json ToJson(const TestEvidence& evidence) { return kTestEvidence.Write(evidence); }
Json ToJson(const Request& request) { return kRequest.Write(request); }
Json ToJson(const Turn& turn) { return kTurn.Write(turn); }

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
