// Checking a managed installation from the launcher's own folder.
#include "internal/release/managed_executable.h"

#include <utility>
#include <vector>

#include "internal/platform/verified_exec.h"
#include "internal/release/install_spec.h"
#include "internal/release/installed_release.h"
#include "internal/release/managed_files.h"

namespace tavix::release {
namespace {

// The directory part of a path: "/a/b/L" gives "/a/b", "/L" gives "/", "L" gives ".".
std::string DirectoryOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  size_t end = path.find_last_not_of('/', slash);
  return end == std::string::npos ? "/" : path.substr(0, end + 1);
}

Error Unverified(const Error& cause) {
  return Error(std::string(kUnverifiedExecutable), std::vector<Error>{cause});
}

// The application's bytes, checked: the digest is taken of a sealed copy, and the copy is what
// runs, so that rewriting the installed file after the check changes nothing.
Result<platform::File> VerifiedCopy(const platform::InstallFolder& folder, std::string_view name,
                                    const std::string& digest) {
  Result<platform::File> file = openRegularFile(folder, name);
  if (!file.ok()) return Unverified(file.error());
  Result<platform::File> copy = platform::SealedCopy(*file, kMaxExecutableBytes + 1);
  if (!copy.ok()) return Unverified(copy.error());
  Result<std::string> actual = installedDigest(*copy);
  if (!actual.ok()) return Unverified(actual.error());
  if (*actual != digest) return Error(std::string(kUnverifiedExecutable));
  return copy;
}

}  // namespace

Result<VerifiedExecutable> OpenManagedExecutable(std::string_view product,
                                                 const std::string& launcher_path) {
  InstallSpec spec = TAVIX_TRY(productInstallSpec(product));
  platform::InstallFolder root = TAVIX_TRY(platform::InstallFolder::Open(DirectoryOf(launcher_path)));
  InstalledRelease record = TAVIX_TRY(readInstalledRelease(root, spec.product));
  platform::InstallFolder versions =
      TAVIX_TRY(managedDirectory(root, kVersionsFolder, /*create=*/false));
  platform::InstallFolder version = TAVIX_TRY(
      managedDirectory(versions, record.version + "-" + record.application_sha, /*create=*/false));
  platform::File file =
      TAVIX_TRY(VerifiedCopy(version, spec.application, record.application_sha));
  return VerifiedExecutable{version.Join(spec.application), std::move(file)};
}

Result<std::string> ManagedExecutable(std::string_view product, const std::string& launcher_path) {
  VerifiedExecutable executable = TAVIX_TRY(OpenManagedExecutable(product, launcher_path));
  return std::move(executable.path);
}

}  // namespace tavix::release
