#include "internal/wire/source.h"

#include "internal/base/format.h"
#include "internal/wire/json_fields.h"

namespace tavix::wire {

Json ToJson(const Source& source) {
  Json json = Json::object();
  json["path"] = source.path;
  json["content"] = source.content;
  if (source.startLine != 0) json["startLine"] = source.startLine;
  if (source.endLine != 0) json["endLine"] = source.endLine;
  return json;
}

Status FromJson(const Json& value, Source& out) {
  if (!TAVIX_TRY(BeginRecord(value, "Source"))) return OkStatus();
  TAVIX_RETURN_IF_ERROR(ReadString(value, "path", out.path));
  TAVIX_RETURN_IF_ERROR(ReadString(value, "content", out.content));
  TAVIX_RETURN_IF_ERROR(ReadInt(value, "startLine", out.startLine));
  return ReadInt(value, "endLine", out.endLine);
}

}  // namespace tavix::wire
