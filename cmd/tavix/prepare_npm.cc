/*
 * Prepares the Docker volume that an npm verification mounts. PrepareNPM checks that package.json
 * and package-lock.json are present and tracked by Git, and copies them into a temporary work
 * folder. It then resolves the npm profile's image and derives a volume key from the project root,
 * the image id and the text copyNPMInputs returns. Next it runs npm ci in the work folder, writes
 * a marker holding the key into node_modules, and copies node_modules into the volume named by the
 * key. The marker has to come after npm ci and before the fill, so that it ends up in the volume.
 * WorkFolder removes the temporary folder on every return, early error returns included.
 */
#include "cmd/tavix/prepare_npm.h"

#include <set>

#include "cmd/tavix/prepare_npm_internal.h"
#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/platform/file.h"
#include "internal/platform/fs.h"
#include "internal/project/git_runner.h"
#include "internal/project/verify/npm.h"
#include "internal/project/verify/profiles.h"
#include "internal/project/verify/verification_snapshot.h"

namespace tavix::cli {
namespace {

constexpr std::string_view kManifest = "package.json";
constexpr std::string_view kLock = "package-lock.json";
// The marker sits inside node_modules, so it is copied into the volume along with the
// dependencies.
constexpr std::string_view kReadyMarker = ".tavix-npm-ready";

// The work folder of one preparation, removed with everything in it on every way out.
class WorkFolder {
 public:
  explicit WorkFolder(std::string path) : path_(std::move(path)) {}
  // A destructor cannot report errors, so a failed removal is dropped.
  ~WorkFolder() { (void)platform::RemoveAll(path_); }
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Whether the name is present at the top of the project, whatever it is.
Result<bool> present(const platform::Root& project, std::string_view name) {
  auto found = project.Lstat(name, platform::Root::Links::kNone);
  if (found.ok()) return true;
  // Any error other than absence, such as a permission error, is passed up instead of being read
  // as "not present".
  if (platform::IsNotExist(found.error())) return false;
  return found.error();
}

// The project's .npmrc, or nothing when it is absent, not a regular file or unreadable.
std::string readNPMRC(const platform::Root& project) {
  auto opened = project.OpenRegular(".npmrc");
  if (!opened.ok()) return {};
  // Reading stops at kMaxNPMRCBytes. A failed read gives empty text, which disablesPackageLock
  // reads as not disabled, so this only changes the wording of the missing-lock error.
  auto text = opened->file.ReadUpTo(detail::kMaxNPMRCBytes);
  return text.ok() ? std::move(text).value() : std::string();
}

Status requireTracked(const Context& ctx, const std::string& folder) {
  project::GitOperation operation(folder);
  if (!project::gitPrefix(ctx, folder).ok()) {
    return Error("verification requires a Git working tree and Git on PATH");
  }
  // With -z the names come back NUL-separated, and "--" keeps the two names from being read as
  // options. The string_views in tracked point into *listed, which outlives the loop.
  auto listed = project::gitOutput(
      ctx, folder, {"ls-files", "--cached", "-z", "--", std::string(kManifest), std::string(kLock)});
  if (!listed.ok()) return Error("could not list the tracked files for verification");
  std::set<std::string_view> tracked;
  for (std::string_view path : project::SplitNul(*listed)) tracked.insert(path);
  for (std::string_view name : {kManifest, kLock}) {
    if (!tracked.contains(name)) {
      return Errorf("%s is not tracked by Git, and verification reads only tracked files: "
                    "commit it first (git add %s)",
                    name, name);
    }
  }
  return OkStatus();
}

Status writeReadyMarker(const std::string& work, const std::string& key) {
  std::unique_ptr<platform::Root> folder = TAVIX_TRY(platform::Root::Open(work));
  // Any Lstat failure, not only absence, leads to the Mkdir, and a Mkdir error is returned.
  auto modules = folder->Lstat("node_modules", platform::Root::Links::kNone);
  // A lock without dependencies installs nothing; the volume still needs its marker.
  if (!modules.ok()) TAVIX_RETURN_IF_ERROR(folder->Mkdir("node_modules", 0755));
  platform::File marker = TAVIX_TRY(folder->CreateExclusive(
      "node_modules/" + std::string(kReadyMarker), 0644, platform::Root::Links::kNone));
  // The marker holds the key alone, with no newline. Close's status is returned, so a failed final
  // write still counts as an error.
  TAVIX_RETURN_IF_ERROR(marker.WriteAll(key));
  return marker.Close();
}

}  // namespace

namespace detail {

bool disablesPackageLock(std::string_view npmrc) {
  bool disabled = false;
  size_t start = 0;
  // Using <= lets a last line without a newline be read. For empty text, the single empty line is
  // skipped and the result is false.
  while (start <= npmrc.size()) {
    size_t end = npmrc.find('\n', start);
    if (end == std::string_view::npos) end = npmrc.size();
    std::string_view line = TrimSpace(npmrc.substr(start, end - start));
    start = end + 1;
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    std::string_view name = TrimSpace(line.substr(0, equals));
    std::string_view value = TrimSpace(line.substr(equals + 1));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
      // Quotes are stripped only when they match at both ends: a lone '"' stays as it is.
      value = value.substr(1, value.size() - 2);
    }
    // The last setting of the name is the one npm uses.
    if (name == "package-lock") disabled = value == "false";
  }
  return disabled;
}

Result<std::string> copyNPMInputs(const Context& ctx, const platform::Root& project,
                                  const std::string& work) {
  const std::string& folder = project.Path();
  if (!TAVIX_TRY(present(project, kManifest))) {
    return Errorf("%q has no package.json: tavix prepare npm needs an npm project", folder);
  }
  if (!TAVIX_TRY(present(project, kLock))) {
    if (disablesPackageLock(readNPMRC(project))) {
      return Errorf("%q has no package-lock.json because its .npmrc sets package-lock=false: "
                    "make one with npm install --package-lock-only, then commit it",
                    folder);
    }
    return Errorf("%q has no package-lock.json: make one with npm install --package-lock-only, "
                  "then commit it",
                  folder);
  }
  // Tracking is checked before anything is copied, so an untracked file never reaches the work
  // folder.
  TAVIX_RETURN_IF_ERROR(requireTracked(ctx, folder));
  std::unique_ptr<platform::Root> into = TAVIX_TRY(platform::Root::Open(work));
  for (std::string_view name : {kManifest, kLock}) {
    // A file that is a link is left out, and the check below then refuses the project.
    (void)TAVIX_TRY(project::copyTrackedFile(project, *into, std::string(name),
                                             project::kMaxNPMFileBytes));
  }
  // PrepareNPM passes this result to npmVolumeKey as the lock.
  return project::readNPMDependencyInputs(work);
}

}  // namespace detail

Result<std::string> PrepareNPM(const Context& ctx, const std::string& folder,
                               const ProgressFn& progress) {
  auto opened = platform::Root::Open(folder);
  if (!opened.ok()) return Wrap(opened.error(), "cannot open the project folder");
  std::unique_ptr<platform::Root> root = std::move(opened).value();
  progress("Checking package.json and package-lock.json in " + folder);
  // Made after the folder is opened, so a folder that cannot be opened leaves no temporary folder
  // behind.
  WorkFolder work(TAVIX_TRY(platform::MakeTempDir("tavix-npm-")));
  std::string lock = TAVIX_TRY(detail::copyNPMInputs(ctx, *root, work.path()));

  const std::string image = project::lookupProfile("npm")->image;
  progress("Looking up the Docker image " + image);
  project::dockerEngine engine = TAVIX_TRY(project::resolveDocker(ctx));
  std::string image_id = TAVIX_TRY(engine.verificationImage(ctx, image));
  // The same key names the volume (the prefix plus the key) and is written into the marker, so the
  // two always match.
  std::string key = TAVIX_TRY(project::npmVolumeKey(*root, image_id, lock));

  progress("Installing the locked dependencies with npm ci (install scripts off)");
  TAVIX_RETURN_IF_ERROR(detail::installLockedDependencies(ctx, work.path()));
  TAVIX_RETURN_IF_ERROR(writeReadyMarker(work.path(), key));

  // This must match the name fillNPMVolume builds from the same prefix and key.
  std::string volume = std::string(project::kNPMVolumePrefix) + key;
  progress("Copying them into the Docker volume " + volume + " (the container has no network)");
  // The work folder still exists here, because WorkFolder is destroyed only when this function
  // returns.
  TAVIX_RETURN_IF_ERROR(
      detail::fillNPMVolume(ctx, engine, image_id, key, work.path() + "/node_modules"));
  return volume;
}

}  // namespace tavix::cli
