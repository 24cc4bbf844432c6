// SHA-256, random bytes and wiping from the system's cryptography API.
#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <cstdlib>

#include "internal/base/crypto.h"

namespace tavix {

namespace {
// The hash object's state.
struct HashState {
  BCRYPT_HASH_HANDLE hash = nullptr;
};

// The SHA-256 provider, opened once and kept for the life of the program.
BCRYPT_ALG_HANDLE Sha256Provider() {
  static BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE opened = nullptr;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&opened, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
      return BCRYPT_ALG_HANDLE(nullptr);
    }
    return opened;
  }();
  return provider;
}
}  // namespace

Sha256::Sha256() : ctx_(new HashState) {
  auto* state = static_cast<HashState*>(ctx_);
  // The algorithm provider's pseudo-handle needs no opening and no closing.
  // Every supported system has SHA-256; without it nothing could be checked, so no digest is
  // ever made up.
  BCRYPT_ALG_HANDLE provider = Sha256Provider();
  if (provider == nullptr ||
      !BCRYPT_SUCCESS(BCryptCreateHash(provider, &state->hash, nullptr, 0, nullptr,
                                       0, 0))) {
    std::abort();
  }
}

Sha256::~Sha256() {
  auto* state = static_cast<HashState*>(ctx_);
  BCryptDestroyHash(state->hash);
  delete state;
}

void Sha256::Update(std::string_view data) {
  auto* state = static_cast<HashState*>(ctx_);
  // The API takes at most 4 GiB per call.
  while (!data.empty()) {
    ULONG chunk = static_cast<ULONG>(std::min<size_t>(data.size(), 1u << 30));
    BCryptHashData(state->hash, reinterpret_cast<PUCHAR>(const_cast<char*>(data.data())), chunk, 0);
    data.remove_prefix(chunk);
  }
}

Sha256Digest Sha256::Finish() {
  Sha256Digest digest{};
  auto* state = static_cast<HashState*>(ctx_);
  BCryptFinishHash(state->hash, digest.data(), static_cast<ULONG>(digest.size()), 0);
  return digest;
}

Result<std::string> RandomBytes(size_t count) {
  std::string out(count, '\0');
  size_t done = 0;
  while (done < count) {
    ULONG chunk = static_cast<ULONG>(std::min<size_t>(count - done, 1u << 30));
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(out.data() + done), chunk,
                                        BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
      return Error("could not read random bytes");
    }
    done += chunk;
  }
  return out;
}

void WipeBytes(std::string& bytes) {
  if (!bytes.empty()) SecureZeroMemory(bytes.data(), bytes.size());
  bytes.clear();
}

}  // namespace tavix
