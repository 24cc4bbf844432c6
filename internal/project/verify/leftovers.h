// What a verification leaves behind when its program ends without cleaning up (a crash, a
// kill): its temporary folder and its labelled container. Both carry the mark of the process
// that made them, so a later run clears those whose process is gone and never touches those of
// another program still running.
#pragma once

#include <string>
#include <string_view>

#include "internal/base/context.h"
#include "internal/base/result.h"
#include "internal/project/verify/engine.h"

namespace tavix::project {

inline constexpr std::string_view kVerificationProcessLabel = "io.tavix.verification-process";

// The name prefix of this process's temporary folders: "tavix-verify-", its mark and "-".
std::string verificationFolderPrefix();

// Removes this user's verification folders whose process is gone.
Status removeStaleVerificationFolders();

// Removes the labelled verification containers whose process is gone.
Status removeStaleVerificationContainers(const Context& ctx, const dockerEngine& engine);

}  // namespace tavix::project
