/*
 * Checks a project's npm manifest and lock, derives a key from the project folder, image and lock,
 * and mounts a prepared Docker volume into a verification profile. configureNPMVerification runs
 * the steps in order. readNPMDependencyInputs validates the files and returns the lock's bytes,
 * and npmVolumeKey hashes those with the canonical root and image id. requireNPMVolume confirms
 * the volume of that name has the expected driver, options and label. Only then is node_modules
 * made in the snapshot and the profile's mount and command set. Any failing step returns before
 * the profile is changed.
 */
#include "internal/project/verify/npm.h"

#include <array>
#include <map>

#include "internal/base/crypto.h"
#include "internal/base/text.h"
#include "internal/platform/fs.h"
#include "internal/project/new_paths.h"

namespace tavix::project {
namespace {

// Each section is compared between the manifest and the lock's root entry.
constexpr std::array<std::string_view, 4> kDeclarationSections = {
    "dependencies", "devDependencies", "optionalDependencies", "peerDependencies"};

Error invalidNPMFiles() {
  return Error("npm needs a valid package manifest and a version 2 or 3 package lock");
}

// A member holding an object whose every value is a text.
std::optional<std::map<std::string, std::string>> textObject(const Json& value) {
  // One non-text value rejects the whole member, so {"a":1} yields nothing rather than a partial
  // map.
  if (!value.is_object()) return std::nullopt;
  std::map<std::string, std::string> texts;
  for (const auto& [name, member] : value.items()) {
    if (!member.is_string()) return std::nullopt;
    texts[name] = member.get<std::string>();
  }
  return texts;
}

// A missing section is empty; a present one must be an object of texts.
std::optional<std::map<std::string, std::string>> section(const Json& object,
                                                           std::string_view name) {
  auto found = object.find(name);
  // A missing section equals an empty one, so a section absent on one side and {} on the other
  // compare equal.
  if (found == object.end()) return std::map<std::string, std::string>{};
  return textObject(*found);
}

}  // namespace

Result<std::string> readNPMDependencyInputs(const std::string& folder) {
  auto manifest_text = platform::ReadFileLimited(folder + "/package.json", kMaxNPMFileBytes);
  auto lock_text = platform::ReadFileLimited(folder + "/package-lock.json", kMaxNPMFileBytes);
  // Any read failure, on either file, gives the same message.
  if (!manifest_text.ok() || !lock_text.ok()) {
    return Error("npm needs tracked package.json and package-lock.json files");
  }
  auto manifest = ParseJson(*manifest_text);
  auto lock = ParseJson(*lock_text);
  if (!manifest.ok() || !lock.ok() || !manifest->is_object() || !lock->is_object()) {
    return invalidNPMFiles();
  }
  auto version = lock->find("lockfileVersion");
  // A text "3" fails the integer check; only the integers 2 and 3 pass.
  if (version == lock->end() || !version->is_number_integer() ||
      (*version != 2 && *version != 3)) {
    return invalidNPMFiles();
  }
  auto packages = lock->find("packages");
  if (packages == lock->end() || !packages->is_object()) return invalidNPMFiles();
  // The root package is the entry keyed by the empty string, and its declarations are what the
  // manifest must match.
  auto root_entry = packages->find("");
  if (root_entry == packages->end() || !root_entry->is_object()) return invalidNPMFiles();

  // Workspaces on either side are refused even when the dependency sections agree.
  if (manifest->contains("workspaces") || root_entry->contains("workspaces")) {
    return Error("npm verification currently needs a single-package lockfile");
  }
  auto scripts = manifest->find("scripts");
  std::optional<std::map<std::string, std::string>> script_texts;
  if (scripts != manifest->end()) script_texts = textObject(*scripts);
  // operator[] inserts an empty text for a missing "test", so absent and blank scripts both fail
  // here. So does a scripts member holding any non-text value, since textObject then returns
  // nothing.
  if (!script_texts || TrimSpace((*script_texts)["test"]).empty()) {
    return Error("declare scripts.test in package.json before running npm verification");
  }
  for (std::string_view name : kDeclarationSections) {
    auto declared = section(*manifest, name);
    auto locked = section(*root_entry, name);
    // The maps compare names and versions. An extra entry, another version, a dependency in
    // another section, or an invalid section on either side all count as a difference.
    if (!declared || !locked || *declared != *locked) {
      return Error("package.json dependency declarations differ from package-lock.json");
    }
  }
  // The raw bytes, not the parsed form, so even a whitespace change in the lock changes the volume
  // key.
  return std::move(lock_text).value();
}

Result<std::string> npmVolumeKey(const platform::Root& root, const std::string& imageId,
                                 const std::string& lock) {
  std::string canonical = TAVIX_TRY(CanonicalRoot(root));
  Sha256 digest;
  // The tag and the NUL separators keep the fields apart: "ab" then "c" hashes differently from
  // "a" then "bc".
  digest.Update("tavix-npm-v1");
  digest.Update(std::string_view("\0", 1));
  // Lower-cased, so paths differing only in letter case give the same key.
  digest.Update(ToLower(canonical));
  digest.Update(std::string_view("\0", 1));
  digest.Update(imageId);
  digest.Update(std::string_view("\0", 1));
  digest.Update(lock);
  Sha256Digest sum = digest.Finish();
  return HexEncode(std::string_view(reinterpret_cast<const char*>(sum.data()), sum.size()));
}

Status dockerEngine::requireNPMVolume(const Context& ctx, const std::string& volume,
                                      const std::string& key) const {
  dockerRun run = command(
      ctx, {"volume", "inspect", "--format",
            "{{.Driver}} {{len .Options}} {{index .Labels \"io.tavix.npm-dependencies\"}}", volume});
  // The output must be exactly "local 0 <key>": local driver, no options, label equal to the key.
  // A missing volume, another label or a docker failure all get the same advice.
  if (run.error || TrimSpace(run.output) != "local 0 " + key) {
    return Error("run tavix prepare npm for the current package lock and Docker image");
  }
  return OkStatus();
}

Status configureNPMVerification(const Context& ctx, const dockerEngine& engine,
                                const platform::Root& root, const std::string& folder,
                                const std::string& imageId, verificationProfile& profile) {
  std::string lock = TAVIX_TRY(readNPMDependencyInputs(folder));
  std::string key = TAVIX_TRY(npmVolumeKey(root, imageId, lock));
  std::string volume = std::string(kNPMVolumePrefix) + key;
  TAVIX_RETURN_IF_ERROR(engine.requireNPMVolume(ctx, volume, key));
  std::unique_ptr<platform::Root> snapshot = TAVIX_TRY(platform::Root::Open(folder));
  // A failure here also returns before the profile is touched.
  TAVIX_RETURN_IF_ERROR(snapshot->Mkdir("node_modules", 0755));
  profile.volumeMount =
      "type=volume,source=" + volume + ",target=/workspace/node_modules,readonly,volume-nocopy";
  // "tavix-npm-test" becomes $0 and the key $1. The npm test script compares $1 with the ready
  // file in the mounted volume before it runs npm test.
  profile.command = {"/bin/sh", "-c", std::string(npmTestScript()), "tavix-npm-test", key};
  return OkStatus();
}

}  // namespace tavix::project
