// Sealing with AES-256-GCM. Layout of sealed data: the magic "TVXP1", a 12-byte nonce, the
// ciphertext and the 16-byte tag; the magic is authenticated too.
#include "internal/platform/user_protect.h"

#include <openssl/evp.h>

#include <memory>
#include <vector>

#include "internal/base/crypto.h"
#include "internal/platform/user_key.h"

namespace tavix::platform {
namespace {

// Sealed data is this magic, 12 nonce bytes, the ciphertext and 16 tag bytes, so a 10-byte secret
// seals to 5 + 12 + 10 + 16 = 43 bytes.
constexpr std::string_view kMagic = "TVXP1";
constexpr size_t kNonceBytes = 12;
constexpr size_t kTagBytes = 16;

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// Views a string's own storage as the unsigned bytes OpenSSL takes, without copying; the non-const
// form lets the cipher write straight into out or plain.
const unsigned char* Bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
unsigned char* Bytes(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

// Holds the keys for one call and wipes them on every way out.
struct KeysGuard {
  // Filled from LoadUserKeys; the destructor wipes each key on every return of ProtectUserData,
  // early ones included.
  std::vector<std::string> keys;
  ~KeysGuard() {
    for (std::string& key : keys) WipeBytes(key);
  }
};

// Encrypts in place: out is sized to magic, nonce, plaintext and tag before any cipher call, so no
// second buffer holds the result.
Result<std::string> Seal(std::string_view plain, const std::string& key) {
  std::string nonce = TAVIX_TRY(RandomBytes(kNonceBytes));
  CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  std::string out(kMagic);
  out += nonce;
  // Offset of the ciphertext, 5 + 12 = 17.
  size_t body = out.size();
  out.resize(body + plain.size() + kTagBytes);
  int n = 0;
  int tail = 0;
  // The IV length is set before key and nonce, the magic goes in as associated data (null output)
  // before the plaintext, and the tag is read only after Final; GCM adds no padding, so n equals
  // plain.size() and tail stays 0.
  bool ok = ctx != nullptr &&
            EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) == 1 &&
            EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, Bytes(key), Bytes(nonce)) == 1 &&
            EVP_EncryptUpdate(ctx.get(), nullptr, &n, Bytes(kMagic), kMagic.size()) == 1 &&
            EVP_EncryptUpdate(ctx.get(), Bytes(out) + body, &n, Bytes(plain), plain.size()) == 1 &&
            EVP_EncryptFinal_ex(ctx.get(), Bytes(out) + body + n, &tail) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes,
                                Bytes(out) + body + plain.size()) == 1;
  if (!ok) return Error("could not protect the data");
  return out;
}

// Anything shorter than 5 + 12 + 16 = 33 bytes, or not starting with the magic, fails before any
// cipher work; an empty ciphertext passes this check.
Result<std::string> Open(std::string_view sealed, const std::string& key) {
  const Error unreadable("the protected data could not be opened");
  if (sealed.size() < kMagic.size() + kNonceBytes + kTagBytes || sealed.substr(0, kMagic.size()) != kMagic)
    return unreadable;
  std::string_view nonce = sealed.substr(kMagic.size(), kNonceBytes);
  std::string_view cipher = sealed.substr(kMagic.size() + kNonceBytes);
  // Held in a string of its own so the tag control call gets a writable pointer.
  std::string tag(cipher.substr(cipher.size() - kTagBytes));
  cipher.remove_suffix(kTagBytes);
  CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  std::string plain(cipher.size(), '\0');
  int n = 0;
  int tail = 0;
  bool ok = ctx != nullptr &&
            EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) == 1 &&
            EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, Bytes(key), Bytes(nonce)) == 1 &&
            EVP_DecryptUpdate(ctx.get(), nullptr, &n, Bytes(kMagic), kMagic.size()) == 1 &&
            EVP_DecryptUpdate(ctx.get(), Bytes(plain), &n, Bytes(cipher), cipher.size()) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, tag.data()) == 1 &&
            EVP_DecryptFinal_ex(ctx.get(), Bytes(plain) + n, &tail) == 1;
  if (!ok) {
    // Nothing of an unauthenticated opening may be kept.
    WipeBytes(plain);
    return unreadable;
  }
  return plain;
}

}  // namespace

// Empty input fails before the keyring is touched, so it never creates a key; only sealing may
// create one.
Result<std::string> ProtectUserData(std::string_view bytes, bool protect) {
  if (bytes.empty()) return Error("empty token");
  KeysGuard held{TAVIX_TRY(LoadUserKeys(/*create=*/protect))};
  for (const std::string& key : held.keys) {
    if (key.size() != kUserKeyBytes) return Error("the data-protection key is damaged");
  }
  // Seals under the first key in LoadUserKeys' fixed order, which returns no empty list on
  // success.
  if (protect) return Seal(bytes, held.keys.front());
  // The data authenticates only under the key that sealed it, so trying each key is safe.
  Result<std::string> opened = Error("the protected data could not be opened");
  // The first key that authenticates wins; when none does, the same unreadable error is returned.
  for (const std::string& key : held.keys) {
    opened = Open(bytes, key);
    if (opened.ok()) break;
  }
  return opened;
}

}  // namespace tavix::platform
