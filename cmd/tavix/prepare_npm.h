// Preparing the npm verification profile's dependency volume: the project's npm files are
// checked, its locked dependencies installed on this machine with their scripts off, and the
// installed tree copied into a labelled Docker volume through a container without network.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "internal/base/context.h"
#include "internal/base/result.h"

namespace tavix::cli {

// Receives one line for the user at each step of a long preparation.
using ProgressFn = std::function<void(std::string_view line)>;

// Prepares the dependency volume of the npm project in folder (an absolute path) for the npm
// profile's image, replacing an older volume of the same key, and returns the volume's name.
// Nothing of the project runs on this machine: only its package.json and package-lock.json
// are copied out, and npm installs from them with scripts off.
Result<std::string> PrepareNPM(const Context& ctx, const std::string& folder,
                               const ProgressFn& progress);

}  // namespace tavix::cli
