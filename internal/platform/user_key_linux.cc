// The data-protection key in the Secret Service (the desktop keyring), through libsecret. Builds
// without a desktop session (fuzzing) have no secret store, and every protection fails there.
#include "internal/platform/user_key.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "internal/base/crypto.h"
#include "internal/base/format.h"
#include "internal/platform/fs.h"

#ifdef TAVIX_SECRET_SERVICE
// Item paths are read without item objects, through the part of the interface marked unstable.
#define SECRET_API_SUBJECT_TO_CHANGE 1
#include <libsecret/secret.h>
#endif

namespace tavix::platform {

const char kCannotProtectConnection[] =
    "The keyring could not protect the connection. Try without saving it";
const char kCannotReadConnection[] = "the remembered connection could not be read from this user's keyring";


#ifdef TAVIX_SECRET_SERVICE
namespace {

constexpr char kPurposeAttribute[] = "purpose";
constexpr char kPurpose[] = "tavix-user-data-protection";
// Each key carries an id of its own, so storing one never replaces another that a program may
// already have sealed with. Keys stored before ids existed have none and are found all the same.
constexpr char kKeyIdAttribute[] = "key-id";
constexpr size_t kKeyIdBytes = 16;
// A keyring holds a handful of keys at most; more are not read.
constexpr size_t kMostKeys = 16;

const SecretSchema* KeySchema() {
  static const SecretSchema schema = {
      "ai.tavix.Studio.DataProtectionKey",
      SECRET_SCHEMA_NONE,
      {{kPurposeAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING},
       {kKeyIdAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING},
       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

Error KeyringError(std::string_view what, GError* error) {
  std::string reason = error != nullptr && error->message != nullptr ? error->message : "unknown failure";
  if (error != nullptr) g_error_free(error);
  return Errorf("%s: %s", what, reason);
}

// Frees what a D-Bus path search returns.
struct PathLists {
  gchar** unlocked = nullptr;
  gchar** locked = nullptr;
  ~PathLists() {
    g_strfreev(unlocked);
    g_strfreev(locked);
  }
};

// Reads the key stored at one item path; empty when the item holds no secret.
Result<std::string> ReadKeyAt(SecretService* service, const gchar* path) {
  GError* error = nullptr;
  SecretValue* value = secret_service_get_secret_for_dbus_path_sync(service, path, nullptr, &error);
  if (error != nullptr) return KeyringError("the Secret Service could not be read", error);
  if (value == nullptr) return std::string();
  gsize length = 0;
  const gchar* text = secret_value_get(value, &length);
  std::string encoded(text != nullptr ? text : "", text != nullptr ? length : 0);
  secret_value_unref(value);
  auto key = Base64Decode(encoded);
  WipeBytes(encoded);
  if (!key.ok() || key->size() != kUserKeyBytes) return Error("the data-protection key is damaged");
  return std::move(*key);
}

// The paths of every stored key, unlocking a locked keyring as a lookup would. Works on item
// paths rather than item objects, which this library does not release completely.
Result<std::vector<std::string>> KeyPaths(SecretService* service) {
  GHashTable* attributes = secret_attributes_build(KeySchema(), kPurposeAttribute, kPurpose, nullptr);
  PathLists found;
  GError* error = nullptr;
  secret_service_search_for_dbus_paths_sync(service, KeySchema(), attributes, nullptr, &found.unlocked,
                                            &found.locked, &error);
  g_hash_table_unref(attributes);
  if (error != nullptr) return KeyringError("the Secret Service could not be read", error);
  std::vector<std::string> paths;
  for (gchar** at = found.unlocked; at != nullptr && *at != nullptr; ++at) paths.emplace_back(*at);
  if (found.locked != nullptr && *found.locked != nullptr) {
    gchar** opened = nullptr;
    secret_service_unlock_dbus_paths_sync(service, const_cast<const gchar**>(found.locked), nullptr, &opened,
                                          &error);
    if (error != nullptr) return KeyringError("the Secret Service could not be unlocked", error);
    for (gchar** at = opened; at != nullptr && *at != nullptr; ++at) paths.emplace_back(*at);
    g_strfreev(opened);
  }
  return paths;
}

// Every key in the store in a fixed order, so that every program seals with the same one; empty
// when the store holds none.
Result<std::vector<std::string>> SearchKeys() {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  if (error != nullptr) return KeyringError("the Secret Service could not be reached", error);
  Result<std::vector<std::string>> paths = KeyPaths(service);
  Result<std::vector<std::string>> keys = std::vector<std::string>();
  if (!paths.ok()) keys = paths.error();
  for (size_t i = 0; keys.ok() && i < paths->size() && keys->size() < kMostKeys; ++i) {
    auto key = ReadKeyAt(service, (*paths)[i].c_str());
    if (!key.ok()) {
      for (std::string& read : *keys) WipeBytes(read);
      keys = key.error();
    } else if (!key->empty()) {
      keys->push_back(std::move(*key));
    }
  }
  g_object_unref(service);
  if (keys.ok()) std::sort(keys->begin(), keys->end());
  return keys;
}

Status StoreKey(const std::string& key) {
  std::string encoded = Base64Encode(key);
  std::string id = HexEncode(TAVIX_TRY(RandomBytes(kKeyIdBytes)));
  GError* error = nullptr;
  gboolean stored = secret_password_store_sync(KeySchema(), SECRET_COLLECTION_DEFAULT,
                                               "Tavix Studio data protection key", encoded.c_str(), nullptr,
                                               &error, kPurposeAttribute, kPurpose, kKeyIdAttribute,
                                               id.c_str(), nullptr);
  WipeBytes(encoded);
  if (error != nullptr || !stored) return KeyringError("the Secret Service could not store a key", error);
  return OkStatus();
}

// Serialises the creation of the key between processes of the same user, so that they seldom
// store two. Best effort: programs with different configuration folders do not share the lock,
// which is why a second key is harmless.
std::unique_ptr<FileLock> LockKeyCreation() {
  auto config = UserConfigDir();
  if (!config.ok()) return nullptr;
  std::string folder = *config + "/TavixAI";
  if (!MkdirAllPrivate(folder).ok()) return nullptr;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    auto lock = FileLock::TryLock(folder + "/.protection-key.lock");
    if (lock.ok()) return std::move(*lock);
    if (!IsWouldBlock(lock.error()) || std::chrono::steady_clock::now() > deadline) return nullptr;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

Result<std::vector<std::string>> LoadUserKeys(bool create) {
  static std::mutex mu;
  std::lock_guard lock(mu);
  auto keys = TAVIX_TRY(SearchKeys());
  if (!keys.empty()) return keys;
  if (!create) return Error("no data-protection key exists for this user");
  std::unique_ptr<FileLock> creating = LockKeyCreation();
  keys = TAVIX_TRY(SearchKeys());  // another program may have stored one meanwhile
  if (!keys.empty()) return keys;
  std::string key = TAVIX_TRY(RandomBytes(kUserKeyBytes));
  Status stored = StoreKey(key);
  WipeBytes(key);
  if (!stored.ok()) return stored.error();
  // Read back rather than use the fresh key: a key another program stored meanwhile may come first.
  keys = TAVIX_TRY(SearchKeys());
  if (keys.empty()) return Error("the Secret Service did not keep the data-protection key");
  return keys;
}

#else

Result<std::vector<std::string>> LoadUserKeys(bool create) {
  return Error("no secret store is available in this build");
}

#endif

}  // namespace tavix::platform
