// The whole check of a managed installation: the record, its folders and the application's digest.
#pragma once

#include <string>
#include <string_view>

#include "internal/base/result.h"
#include "internal/platform/install_folder.h"

namespace tavix::release {

inline constexpr std::string_view kVersionsFolder = "versions";
inline constexpr std::string_view kUnverifiedExecutable =
    "the installed executable could not be verified";

// A verified application: its path and a sealed copy of its bytes, the very bytes whose digest
// was checked. Run the copy, not the path, so that nothing written or swapped in after the check
// can run.
struct VerifiedExecutable {
  std::string path;
  platform::File file;
};

// Checks the managed installation in the folder that holds launcher_path (already resolved) for
// product: the record "current.json", the folder "versions" and the version's folder
// "versions/<version>-<applicationSha256>" (directories, not links), and the application in it,
// whose SHA-256 digest must equal the record's. Reads only; links are never followed inside the
// installation. Errors are the record's, the folder checks' or kUnverifiedExecutable.
Result<VerifiedExecutable> OpenManagedExecutable(std::string_view product,
                                                 const std::string& launcher_path);

// The full path of the verified application executable.
Result<std::string> ManagedExecutable(std::string_view product, const std::string& launcher_path);

}  // namespace tavix::release
