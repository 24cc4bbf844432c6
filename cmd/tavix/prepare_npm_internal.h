// The steps of the npm preparation, shared by its files and its tests.
#pragma once

#include <string>
#include <string_view>

#include "internal/base/context.h"
#include "internal/base/result.h"
#include "internal/platform/root.h"
#include "internal/project/verify/engine.h"

namespace tavix::cli::detail {

inline constexpr size_t kMaxNPMRCBytes = 65536;
// Label of the short-lived container that fills a volume, so that a leftover is recognisable.
inline constexpr std::string_view kFillLabel = "io.tavix.npm-preparation=true";

// Whether an .npmrc text turns the package lock off (a "package-lock=false" setting).
bool disablesPackageLock(std::string_view npmrc);

// Checks that the project holds both npm files as tracked regular files, copies them into work
// (an empty folder) and validates them as the verification does; returns the lock's bytes.
Result<std::string> copyNPMInputs(const Context& ctx, const platform::Root& project,
                                  const std::string& work);

// Runs npm ci in work, which holds only the two npm files, with every install script off.
Status installLockedDependencies(const Context& ctx, const std::string& work);

// Replaces the volume named for key with a fresh one holding the tree in modules, readable by
// every user and owned by root, filled by a container that has no network.
Status fillNPMVolume(const Context& ctx, const project::dockerEngine& engine,
                     const std::string& imageId, const std::string& key,
                     const std::string& modules);

}  // namespace tavix::cli::detail
