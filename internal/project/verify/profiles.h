// The built-in verification profiles: image, environment and test command of each.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavix::project {

struct verificationProfile {
  std::string image;                 // resolved to a local image id before use
  std::vector<std::string> env;      // "NAME=value" entries for the container
  std::vector<std::string> command;  // run inside the container under the time limit
  bool executableTmp = false;        // the container's /tmp may hold programs that run
  std::string user;                  // empty: "65532:65532"
  std::string volumeMount;           // an extra mount; set at run time for npm
};

// A copy of the named profile, which the run may fill in; nothing for an unknown name.
std::optional<verificationProfile> lookupProfile(std::string_view name);

// The shell program that runs the npm profile's tests once the dependency volume is checked.
std::string_view npmTestScript();

}  // namespace tavix::project
