/*
 * Tests the npm input checks and the volume key. One table drives readNPMDependencyInputs through
 * each refusal, matching the exact message, and confirms an accepted lock comes back byte for
 * byte. The key test rebuilds the hash recipe by hand and checks which inputs change the key.
 */
#include "internal/project/verify/npm.h"

#include <gtest/gtest.h>

#include "internal/base/crypto.h"
#include "internal/base/text.h"
#include "internal/project/testing/test_tree.h"

namespace tavix::project {
namespace {

using testing::TestTree;

// The smallest accepted pair: a test script, and one devDependency matched in the lock's root
// entry.
constexpr char kManifest[] =
    R"({"name":"demo","scripts":{"test":"node --test"},"devDependencies":{"tap":"^16.0.0"}})";
constexpr char kLock[] =
    R"({"lockfileVersion":3,"packages":{"":{"name":"demo","devDependencies":{"tap":"^16.0.0"}}}})";

TEST(NPMInputsTest, ManifestAndLockMustAgree) {
  // Spelled out, so a reworded message fails here.
  const std::string kMissing = "npm needs tracked package.json and package-lock.json files";
  const std::string kInvalid = "npm needs a valid package manifest and a version 2 or 3 package lock";
  const std::string kWorkspaces = "npm verification currently needs a single-package lockfile";
  const std::string kScripts = "declare scripts.test in package.json before running npm verification";
  const std::string kDiffer = "package.json dependency declarations differ from package-lock.json";
  // "section not texts" is invalid identically on both sides and still gives kDiffer, because an
  // invalid section compares as unequal. "manifest null" parses but is not an object.
  struct Case {
    const char* name;
    const char* manifest;  // nullptr: the file is absent
    const char* lock;
    std::string error;     // empty: accepted
  } cases[] = {
      {"consistent", kManifest, kLock, ""},
      {"lock version 2",
       R"({"scripts":{"test":"x"}})", R"({"lockfileVersion":2,"packages":{"":{}}})", ""},
      {"no manifest", nullptr, kLock, kMissing},
      {"no lock", kManifest, nullptr, kMissing},
      {"manifest not an object", "[]", kLock, kInvalid},
      {"manifest null", "null", kLock, kInvalid},
      {"lock not JSON", kManifest, "{", kInvalid},
      {"lock version 1", kManifest,
       R"({"lockfileVersion":1,"packages":{"":{"devDependencies":{"tap":"^16.0.0"}}}})", kInvalid},
      {"lock version as text", kManifest, R"({"lockfileVersion":"3","packages":{"":{}}})", kInvalid},
      {"no root entry", kManifest, R"({"lockfileVersion":3,"packages":{"a":{}}})", kInvalid},
      {"null root entry", kManifest, R"({"lockfileVersion":3,"packages":{"":null}})", kInvalid},
      {"workspaces in manifest", R"({"workspaces":[],"scripts":{"test":"x"}})",
       R"({"lockfileVersion":3,"packages":{"":{}}})", kWorkspaces},
      {"workspaces in lock", R"({"scripts":{"test":"x"}})",
       R"({"lockfileVersion":3,"packages":{"":{"workspaces":["a"]}}})", kWorkspaces},
      {"no scripts", R"({})", R"({"lockfileVersion":3,"packages":{"":{}}})", kScripts},
      {"blank test script", R"({"scripts":{"test":"  \t"}})",
       R"({"lockfileVersion":3,"packages":{"":{}}})", kScripts},
      {"scripts not texts", R"({"scripts":{"test":"x","build":1}})",
       R"({"lockfileVersion":3,"packages":{"":{}}})", kScripts},
      {"extra in manifest",
       R"({"scripts":{"test":"x"},"devDependencies":{"tap":"^16.0.0","a":"1"}})", kLock, kDiffer},
      {"extra in lock", R"({"scripts":{"test":"x"}})", kLock, kDiffer},
      {"different version",
       R"({"scripts":{"test":"x"},"devDependencies":{"tap":"^17.0.0"}})", kLock, kDiffer},
      {"same name in another section",
       R"({"scripts":{"test":"x"},"dependencies":{"tap":"^16.0.0"}})", kLock, kDiffer},
      {"section not texts", R"({"scripts":{"test":"x"},"peerDependencies":{"a":1}})",
       R"({"lockfileVersion":3,"packages":{"":{"peerDependencies":{"a":1}}}})", kDiffer},
  };
  for (const Case& c : cases) {
    // A fresh tree per case, so no file leaks from one case into the next.
    TestTree tree;
    if (c.manifest) tree.Write("package.json", c.manifest);
    if (c.lock) tree.Write("package-lock.json", c.lock);
    auto lock = readNPMDependencyInputs(tree.path());
    if (c.error.empty()) {
      ASSERT_TRUE(lock.ok()) << c.name << ": " << lock.error().Message();
      // Compared with the text written, not reparsed, so whitespace must survive too.
      EXPECT_EQ(*lock, c.lock) << c.name;
    } else {
      ASSERT_FALSE(lock.ok()) << c.name;
      EXPECT_EQ(lock.error().Message(), c.error) << c.name;
    }
  }
}

TEST(NPMVolumeKeyTest, NamesThisProjectImageAndLock) {
  TestTree tree;
  tree.Mkdir("Project");
  auto root = tree.OpenRoot("Project");
  ASSERT_TRUE(root);
  // Any image text will do; the key only hashes it.
  const std::string image = "sha256:" + std::string(64, 'a');
  auto key = npmVolumeKey(*root, image, "lock bytes");
  ASSERT_TRUE(key.ok());
  // Mirrors npmVolumeKey byte for byte: tag, NUL, lower-cased folder, NUL, image, NUL, lock.
  std::string recipe = "tavix-npm-v1";
  recipe += '\0';
  // The mixed-case "Project" makes lower-casing visible. The expected key also needs CanonicalRoot
  // to match tree / "Project".
  recipe += ToLower(tree / "Project");
  recipe += '\0';
  recipe += image;
  recipe += '\0';
  recipe += "lock bytes";
  EXPECT_EQ(*key, Sha256Hex(recipe));

  // Another folder, image or lock gives another key; a link to the folder gives the same one.
  tree.Mkdir("Other");
  // The link resolves to the same canonical folder, so its key must match.
  tree.Symlink("Project", "Link");
  auto other = tree.OpenRoot("Other");
  auto linked = tree.OpenRoot("Link");
  ASSERT_TRUE(other && linked);
  EXPECT_NE(*npmVolumeKey(*other, image, "lock bytes"), *key);
  EXPECT_NE(*npmVolumeKey(*root, "sha256:" + std::string(64, 'b'), "lock bytes"), *key);
  // One trailing space in the lock is enough to change the key.
  EXPECT_NE(*npmVolumeKey(*root, image, "lock bytes "), *key);
  EXPECT_EQ(*npmVolumeKey(*linked, image, "lock bytes"), *key);
}

}  // namespace
}  // namespace tavix::project
