// SHA-256, random bytes and wiping from OpenSSL.
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "internal/base/crypto.h"

namespace tavix {

// The context is set up for SHA-256 at construction, so Update may be called at once.
Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_sha256(), nullptr);
}

Sha256::~Sha256() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }

void Sha256::Update(std::string_view data) {
  EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), data.data(), data.size());
}

Sha256Digest Sha256::Finish() {
  Sha256Digest digest{};
  unsigned int size = 0;
  // The output length is not checked; the digest array is sized for SHA-256's 32 bytes.
  EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), digest.data(), &size);
  return digest;
}

Result<std::string> RandomBytes(size_t count) {
  std::string out(count, '\0');
  // A zero count returns an empty string without calling RAND_bytes.
  if (count > 0 &&
      RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1) {
    return Error("could not read random bytes");
  }
  return out;
}

void WipeBytes(std::string& bytes) {
  // OPENSSL_cleanse is used so the overwrite is not dropped as a dead store; clear() then sets the
  // length to zero.
  if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
  bytes.clear();
}

}  // namespace tavix
