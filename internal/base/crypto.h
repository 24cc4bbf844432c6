// SHA-256, cryptographically random bytes and the identifier encodings built on them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "internal/base/result.h"

namespace tavix {

using Sha256Digest = std::array<uint8_t, 32>;

// Incremental SHA-256 for data that arrives in pieces (files read in blocks).
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void Update(std::string_view data);
  Sha256Digest Finish();

 private:
  void* ctx_;
};

Sha256Digest Sha256Of(std::string_view data);
// 64 lower-case hexadecimal digits.
std::string Sha256Hex(std::string_view data);

// Fills a buffer from the operating system's random source; fails only if that source does.
Result<std::string> RandomBytes(size_t count);

std::string HexEncode(std::string_view bytes);
// Standard base32 alphabet (A–Z, 2–7), without padding.
std::string Base32Encode(std::string_view bytes);
// URL-safe base64 without padding.
std::string Base64UrlEncode(std::string_view bytes);
std::string Base64Encode(std::string_view bytes);
Result<std::string> Base64Decode(std::string_view text);

// Compares two secrets in a time that depends on their lengths only, never on where they differ.
bool SecretsEqual(std::string_view a, std::string_view b);

// Overwrites a buffer so that secrets do not linger in freed memory.
void WipeBytes(std::string& bytes);

}  // namespace tavix
