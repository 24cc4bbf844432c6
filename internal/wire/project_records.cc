#include "internal/wire/project_records.h"

#include "internal/wire/json_fields.h"

namespace tavix::wire {
namespace {

void WriteFileRef(const FileRef& file, Json& object) {
  object["path"] = file.path;
  object["size"] = file.size;
  if (!file.url.empty()) object["url"] = file.url;
  if (!file.title.empty()) object["title"] = file.title;
}

Status ReadFileRef(const Json& object, FileRef& out) {
  TAVIX_RETURN_IF_ERROR(ReadString(object, "path", out.path));
  TAVIX_RETURN_IF_ERROR(ReadInt(object, "size", out.size));
  TAVIX_RETURN_IF_ERROR(ReadString(object, "url", out.url));
  return ReadString(object, "title", out.title);
}

}  // namespace

Json ToJson(const Model& model) {
  Json object = Json::object();
  object["id"] = model.id;
  object["name"] = model.name;
  object["location"] = model.location;
  object["contextMax"] = model.context_max;
  return object;
}

Json ToJson(const Project& project) {
  Json object = Json::object();
  object["id"] = project.id;
  object["name"] = project.name;
  if (project.has_instructions) object["hasInstructions"] = true;
  return object;
}

Json ToJson(const ProjectInstructions& instructions) {
  Json object = Json::object();
  object["instructions"] = instructions.instructions;
  return object;
}

Json ToJson(const FileRef& file) {
  Json object = Json::object();
  WriteFileRef(file, object);
  return object;
}

Json ToJson(const ProjectFile& file) {
  Json object = Json::object();
  object["id"] = file.id;
  WriteFileRef(file, object);
  return object;
}

Status FromJson(const Json& value, Model& out) {
  if (!TAVIX_TRY(BeginRecord(value, "Model"))) return OkStatus();
  TAVIX_RETURN_IF_ERROR(ReadString(value, "id", out.id));
  TAVIX_RETURN_IF_ERROR(ReadString(value, "name", out.name));
  TAVIX_RETURN_IF_ERROR(ReadString(value, "location", out.location));
  return ReadInt(value, "contextMax", out.context_max);
}

Status FromJson(const Json& value, Project& out) {
  if (!TAVIX_TRY(BeginRecord(value, "Project"))) return OkStatus();
  TAVIX_RETURN_IF_ERROR(ReadString(value, "id", out.id));
  TAVIX_RETURN_IF_ERROR(ReadString(value, "name", out.name));
  return ReadBool(value, "hasInstructions", out.has_instructions);
}

Status FromJson(const Json& value, ProjectInstructions& out) {
  if (!TAVIX_TRY(BeginRecord(value, "ProjectInstructions"))) return OkStatus();
  return ReadString(value, "instructions", out.instructions);
}

Status FromJson(const Json& value, FileRef& out) {
  if (!TAVIX_TRY(BeginRecord(value, "FileRef"))) return OkStatus();
  return ReadFileRef(value, out);
}

Status FromJson(const Json& value, ProjectFile& out) {
  if (!TAVIX_TRY(BeginRecord(value, "ProjectFile"))) return OkStatus();
  TAVIX_RETURN_IF_ERROR(ReadString(value, "id", out.id));
  return ReadFileRef(value, out);
}

}  // namespace tavix::wire
