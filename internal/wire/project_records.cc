/*
 * Maps each project-side record to JSON through one constant table per type, built by JsonRecord
 * from its key names and members. Every ToJson and FromJson overload only forwards to its table's
 * Write or Read. The tests show that keys are written in the order the fields are listed and that
 * kOmitEmpty fields are left out when empty. ProjectFile reuses the FileRef table through
 * JsonEmbed.
 */
#include "internal/wire/project_records.h"

namespace tavix::wire {
namespace {

// All four keys are always written, even when empty or zero.
constexpr auto kModel = JsonRecord<Model>(
    "Model", JsonField("id", &Model::id), JsonField("name", &Model::name),
    JsonField("location", &Model::location), JsonField("contextMax", &Model::contextMax));

// hasInstructions is written only when true; a false value leaves the key out.
constexpr auto kProject =
    JsonRecord<Project>("Project", JsonField("id", &Project::id), JsonField("name", &Project::name),
                        JsonField("hasInstructions", &Project::hasInstructions, kOmitEmpty));

constexpr auto kProjectInstructions = JsonRecord<ProjectInstructions>(
    "ProjectInstructions", JsonField("instructions", &ProjectInstructions::instructions));

// path and size are always written; url and title only when they are not empty.
constexpr auto kFileRef = JsonRecord<FileRef>(
    "FileRef", JsonField("path", &FileRef::path), JsonField("size", &FileRef::size),
    JsonField("url", &FileRef::url, kOmitEmpty), JsonField("title", &FileRef::title, kOmitEmpty));

// The FileRef keys go flat into the same object after id, not into a nested one.
constexpr auto kProjectFile =
    JsonRecord<ProjectFile>("ProjectFile", JsonField("id", &ProjectFile::id), JsonEmbed(kFileRef));

}  // namespace

Json ToJson(const Model& model) { return kModel.Write(model); }
Json ToJson(const Project& project) { return kProject.Write(project); }
Json ToJson(const ProjectInstructions& instructions) {
  return kProjectInstructions.Write(instructions);
}
Json ToJson(const FileRef& file) { return kFileRef.Write(file); }
Json ToJson(const ProjectFile& file) { return kProjectFile.Write(file); }

// The read mode defaults to kLenient in the declarations and is passed on unchanged.
Status FromJson(const Json& value, Model& out, JsonRead read) {
  return kModel.Read(value, out, read);
}
Status FromJson(const Json& value, Project& out, JsonRead read) {
  return kProject.Read(value, out, read);
}
Status FromJson(const Json& value, ProjectInstructions& out, JsonRead read) {
  return kProjectInstructions.Read(value, out, read);
}
Status FromJson(const Json& value, FileRef& out, JsonRead read) {
  return kFileRef.Read(value, out, read);
}
Status FromJson(const Json& value, ProjectFile& out, JsonRead read) {
  return kProjectFile.Read(value, out, read);
}

}  // namespace tavix::wire
