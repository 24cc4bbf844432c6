// What the server offers a token: model routes, the paired project, its instructions and files.
#pragma once

#include <cstdint>
#include <string>

#include "internal/base/json.h"
#include "internal/base/json_codec.h"
#include "internal/base/result.h"

namespace tavix::wire {

// One model route offered by the server.
struct Model {
  std::string id;        // sent back as Request::model
  std::string name;      // display name
  std::string location;  // display label of where the model runs
  int64_t contextMax = 0;

  bool operator==(const Model&) const = default;
};

// The project bound to the token.
struct Project {
  std::string id;
  std::string name;
  bool hasInstructions = false;

  bool operator==(const Project&) const = default;
};

struct ProjectInstructions {
  std::string instructions;

  bool operator==(const ProjectInstructions&) const = default;
};

// A file stored on the server.
struct FileRef {
  std::string path;
  int64_t size = 0;  // bytes
  std::string url;
  std::string title;

  bool operator==(const FileRef&) const = default;
};

// A file of the paired project; its id is what a turn's project files name.
struct ProjectFile : FileRef {
  std::string id;

  bool operator==(const ProjectFile&) const = default;
};

Json ToJson(const Model& model);
Json ToJson(const Project& project);
Json ToJson(const ProjectInstructions& instructions);
Json ToJson(const FileRef& file);
Json ToJson(const ProjectFile& file);

Status FromJson(const Json& value, Model& out, JsonRead read = JsonRead::kLenient);
Status FromJson(const Json& value, Project& out, JsonRead read = JsonRead::kLenient);
Status FromJson(const Json& value, ProjectInstructions& out, JsonRead read = JsonRead::kLenient);
Status FromJson(const Json& value, FileRef& out, JsonRead read = JsonRead::kLenient);
Status FromJson(const Json& value, ProjectFile& out, JsonRead read = JsonRead::kLenient);

}  // namespace tavix::wire
