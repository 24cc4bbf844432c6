#include "internal/wire/request.h"

#include "internal/wire/json_fields.h"

namespace tavix::wire {
namespace {

// Writes the request's members into object, which may be the object of a record embedding it.
void WriteRequest(const Request& request, Json& object) {
  object["prompt"] = request.prompt;
  object["model"] = request.model;
  object["mode"] = request.mode;
  if (!request.context.empty()) object["context"] = request.context;
  if (!request.new_files.empty()) object["newFiles"] = StringList(request.new_files);
  if (!request.history.empty()) object["history"] = RecordList(request.history);
  if (!request.workbench_notes.empty()) object["workbenchNotes"] = request.workbench_notes;
  if (!request.repository_guidance.empty())
    object["repositoryGuidance"] = RecordList(request.repository_guidance);
  if (request.test_evidence) object["testEvidence"] = ToJson(*request.test_evidence);
  if (!request.review_finding.empty()) object["reviewFinding"] = request.review_finding;
  if (!request.read_only_references.empty())
    object["readOnlyReferences"] = RecordList(request.read_only_references);
}

Status ReadRequest(const Json& object, Request& out) {
  TAVIX_RETURN_IF_ERROR(ReadString(object, "prompt", out.prompt));
  TAVIX_RETURN_IF_ERROR(ReadString(object, "model", out.model));
  TAVIX_RETURN_IF_ERROR(ReadString(object, "mode", out.mode));
  TAVIX_RETURN_IF_ERROR(ReadString(object, "context", out.context));
  TAVIX_RETURN_IF_ERROR(ReadStringList(object, "newFiles", out.new_files));
  TAVIX_RETURN_IF_ERROR(ReadRecordList(object, "history", out.history));
  TAVIX_RETURN_IF_ERROR(ReadString(object, "workbenchNotes", out.workbench_notes));
  TAVIX_RETURN_IF_ERROR(ReadRecordList(object, "repositoryGuidance", out.repository_guidance));
  TAVIX_RETURN_IF_ERROR(ReadRecord(object, "testEvidence", out.test_evidence));
  TAVIX_RETURN_IF_ERROR(ReadString(object, "reviewFinding", out.review_finding));
  return ReadRecordList(object, "readOnlyReferences", out.read_only_references);
}

}  // namespace

Json ToJson(const Message& message) {
  Json object = Json::object();
  object["role"] = message.role;
  object["content"] = message.content;
  return object;
}

Json ToJson(const TestEvidence& evidence) {
  Json object = Json::object();
  object["profile"] = evidence.profile;
  object["exitCode"] = evidence.exit_code;
  object["output"] = evidence.output;
  return object;
}

Json ToJson(const Request& request) {
  Json object = Json::object();
  WriteRequest(request, object);
  return object;
}

Json ToJson(const Turn& turn) {
  Json object = Json::object();
  WriteRequest(turn, object);
  if (!turn.id.empty()) object["id"] = turn.id;
  if (!turn.project_id.empty()) object["projectId"] = turn.project_id;
  if (!turn.files.empty()) object["files"] = RecordList(turn.files);
  if (!turn.project_files.empty()) object["projectFiles"] = StringList(turn.project_files);
  return object;
}

Status FromJson(const Json& value, Message& out) {
  if (!TAVIX_TRY(BeginRecord(value, "Message"))) return OkStatus();
  TAVIX_RETURN_IF_ERROR(ReadString(value, "role", out.role));
  return ReadString(value, "content", out.content);
}

Status FromJson(const Json& value, TestEvidence& out) {
  if (!TAVIX_TRY(BeginRecord(value, "TestEvidence"))) return OkStatus();
  TAVIX_RETURN_IF_ERROR(ReadString(value, "profile", out.profile));
  TAVIX_RETURN_IF_ERROR(ReadInt(value, "exitCode", out.exit_code));
  return ReadString(value, "output", out.output);
}

Status FromJson(const Json& value, Request& out) {
  if (!TAVIX_TRY(BeginRecord(value, "Request"))) return OkStatus();
  return ReadRequest(value, out);
}

Status FromJson(const Json& value, Turn& out) {
  if (!TAVIX_TRY(BeginRecord(value, "Turn"))) return OkStatus();
  TAVIX_RETURN_IF_ERROR(ReadRequest(value, out));
  TAVIX_RETURN_IF_ERROR(ReadString(value, "id", out.id));
  TAVIX_RETURN_IF_ERROR(ReadString(value, "projectId", out.project_id));
  TAVIX_RETURN_IF_ERROR(ReadRecordList(value, "files", out.files));
  return ReadStringList(value, "projectFiles", out.project_files);
}

}  // namespace tavix::wire
