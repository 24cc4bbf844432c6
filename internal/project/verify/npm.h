// The npm profile's dependency volume: the project's npm files are checked, a key names the
// volume a separate preparation step filled, and the volume is mounted as node_modules.
#pragma once

#include <string>

#include "internal/base/context.h"
#include "internal/base/result.h"
#include "internal/platform/root.h"
#include "internal/project/verify/engine.h"
#include "internal/project/verify/profiles.h"

namespace tavix::project {

inline constexpr std::string_view kNPMVolumePrefix = "tavix-npm-";
inline constexpr std::string_view kNPMVolumeLabel = "io.tavix.npm-dependencies";
inline constexpr size_t kMaxNPMFileBytes = 2097152;

// Checks the snapshot's npm files, requires the prepared volume and fills in the profile's
// volume mount and command.
Status configureNPMVerification(const Context& ctx, const dockerEngine& engine,
                                const platform::Root& root, const std::string& folder,
                                const std::string& imageId, verificationProfile& profile);

// The package lock's bytes, once the manifest and lock are found consistent.
Result<std::string> readNPMDependencyInputs(const std::string& folder);

// 64 lower-case hexadecimal digits naming the dependencies of this project, image and lock.
Result<std::string> npmVolumeKey(const platform::Root& root, const std::string& imageId,
                                 const std::string& lock);

}  // namespace tavix::project
