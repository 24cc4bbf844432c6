#include "internal/wire/source.h"

#include "internal/base/format.h"

namespace tavix::wire {

Json ToJson(const Source& source) {
  Json json = Json::object();
  json["path"] = source.path;
  json["content"] = source.content;
  if (source.startLine != 0) json["startLine"] = source.startLine;
  if (source.endLine != 0) json["endLine"] = source.endLine;
  return json;
}

Status FromJson(const Json& json, Source& source) {
  if (!json.is_object()) return Error("json: source must be an object");
  TAVIX_RETURN_IF_ERROR(CheckKnownMembers(json, {"path", "content", "startLine", "endLine"}));
  Source out;
  TAVIX_RETURN_IF_ERROR(ReadString(json, "path", out.path));
  TAVIX_RETURN_IF_ERROR(ReadString(json, "content", out.content));
  TAVIX_RETURN_IF_ERROR(ReadInt(json, "startLine", out.startLine));
  TAVIX_RETURN_IF_ERROR(ReadInt(json, "endLine", out.endLine));
  source = std::move(out);
  return OkStatus();
}

}  // namespace tavix::wire
