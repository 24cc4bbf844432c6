// The data-protection key in the Secret Service (the desktop keyring), through libsecret. Builds
// without a desktop session (fuzzing) have no secret store, and every protection fails there.
#include "internal/platform/user_key.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "internal/base/crypto.h"
#include "internal/base/format.h"
#include "internal/platform/fs.h"

#ifdef TAVIX_SECRET_SERVICE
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

const SecretSchema* KeySchema() {
  static const SecretSchema schema = {
      "ai.tavix.Studio.DataProtectionKey",
      SECRET_SCHEMA_NONE,
      {{kPurposeAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

Error KeyringError(std::string_view what, GError* error) {
  std::string reason = error != nullptr && error->message != nullptr ? error->message : "unknown failure";
  if (error != nullptr) g_error_free(error);
  return Errorf("%s: %s", what, reason);
}

// Looks the key up; an empty result means the store holds none.
Result<std::string> LookupKey() {
  GError* error = nullptr;
  gchar* stored = secret_password_lookup_sync(KeySchema(), nullptr, &error, kPurposeAttribute, kPurpose,
                                              nullptr);
  if (error != nullptr) return KeyringError("the Secret Service could not be read", error);
  if (stored == nullptr) return std::string();
  std::string encoded(stored);
  secret_password_free(stored);
  auto key = Base64Decode(encoded);
  WipeBytes(encoded);
  if (!key.ok()) return Error("the data-protection key is damaged");
  return std::move(*key);
}

Status StoreKey(const std::string& key) {
  std::string encoded = Base64Encode(key);
  GError* error = nullptr;
  gboolean stored = secret_password_store_sync(KeySchema(), SECRET_COLLECTION_DEFAULT,
                                               "Tavix Studio data protection key", encoded.c_str(), nullptr,
                                               &error, kPurposeAttribute, kPurpose, nullptr);
  WipeBytes(encoded);
  if (error != nullptr || !stored) return KeyringError("the Secret Service could not store a key", error);
  return OkStatus();
}

// Serialises the creation of the key between processes of the same user: two programs protecting
// for the first time at once must not each store a key, or the first one's data would be lost.
// Best effort: without a configuration folder there is no lock, and no file to protect either.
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

Result<std::string> LoadUserKey(bool create) {
  // One key per user: two first protections must not each create one.
  static std::mutex mu;
  std::lock_guard lock(mu);
  std::string key = TAVIX_TRY(LookupKey());
  if (!key.empty()) return key;
  if (!create) return Error("no data-protection key exists for this user");
  std::unique_ptr<FileLock> creating = LockKeyCreation();
  key = TAVIX_TRY(LookupKey());  // another program may have stored one meanwhile
  if (!key.empty()) return key;
  key = TAVIX_TRY(RandomBytes(kUserKeyBytes));
  Status stored = StoreKey(key);
  if (!stored.ok()) {
    WipeBytes(key);
    return stored.error();
  }
  return key;
}

#else

Result<std::string> LoadUserKey(bool create) {
  return Error("no secret store is available in this build");
}

#endif

}  // namespace tavix::platform
