// The identifier encodings and the digests built on the system's SHA-256.
#include "internal/base/crypto.h"

namespace tavix {

// Hashes the whole input in one Update; an empty view gives the SHA-256 of no data.
Sha256Digest Sha256Of(std::string_view data) {
  Sha256 hash;
  hash.Update(data);
  return hash.Finish();
}

std::string Sha256Hex(std::string_view data) {
  Sha256Digest digest = Sha256Of(data);
  // The digest bytes are viewed as chars only so HexEncode can read them; the result is always 64
  // characters.
  return HexEncode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

// Each byte becomes two digits, high nibble first: 0xAB gives "ab". Empty input gives an empty
// string.
std::string HexEncode(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

std::string Base32Encode(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  std::string out;
  // bits never exceeds 12 between emits, so the bits still pending always sit in the low end of
  // the 32-bit buffer; older bits shifted past the top are no longer needed.
  uint32_t buffer = 0;
  int bits = 0;
  for (unsigned char c : bytes) {
    buffer = (buffer << 8) | c;
    bits += 8;
    while (bits >= 5) {
      out += kAlphabet[(buffer >> (bits - 5)) & 31];
      bits -= 5;
    }
  }
  // Leftover bits are padded on the right with zeros to make one more symbol: "f" (0x66) emits 'M'
  // for 01100, then 110 becomes 11000 and emits 'Y', giving "MY".
  if (bits > 0) out += kAlphabet[(buffer << (5 - bits)) & 31];
  return out;
}

namespace {
std::string Base64With(std::string_view bytes, const char* alphabet, bool pad) {
  std::string out;
  size_t i = 0;
  // Each full group of three bytes becomes four symbols of six bits each.
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t n = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
    out += alphabet[n >> 18];
    out += alphabet[(n >> 12) & 63];
    out += alphabet[(n >> 6) & 63];
    out += alphabet[n & 63];
  }
  // One or two trailing bytes give two or three symbols: "f" gives "Zg", plus "==" when pad is
  // set.
  size_t rest = bytes.size() - i;
  if (rest > 0) {
    uint32_t n = uint8_t(bytes[i]) << 16;
    if (rest == 2) n |= uint8_t(bytes[i + 1]) << 8;
    out += alphabet[n >> 18];
    out += alphabet[(n >> 12) & 63];
    if (rest == 2) out += alphabet[(n >> 6) & 63];
    if (pad) out += rest == 2 ? "=" : "==";
  }
  return out;
}
}  // namespace

std::string Base64UrlEncode(std::string_view bytes) {
  return Base64With(bytes, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_", false);
}

std::string Base64Encode(std::string_view bytes) {
  return Base64With(bytes, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/", true);
}

Result<std::string> Base64Decode(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  // Only padded input is accepted, so the length must be a multiple of four; empty text decodes to
  // an empty string.
  if (text.size() % 4 != 0) return Error("illegal base64 data");
  std::string out;
  for (size_t i = 0; i < text.size(); i += 4) {
    int pads = 0;
    uint32_t n = 0;
    for (size_t k = 0; k < 4; ++k) {
      char c = text[i + k];
      // '=' counts as padding only in the last quad and only in its third or fourth place;
      // anywhere else it falls through to value() and is rejected.
      if (c == '=' && i + 4 == text.size() && k >= 2) {
        ++pads;
        n <<= 6;
        continue;
      }
      int v = value(c);
      // A data character after a '=' is rejected, so "QQ=Q" fails.
      if (v < 0 || pads > 0) return Error("illegal base64 data");
      n = (n << 6) | static_cast<uint32_t>(v);
    }
    // With padding the shifted-in zeros are dropped: "QQ==" gives n = 65 << 16 and emits only 'A'.
    out += static_cast<char>(n >> 16);
    if (pads < 2) out += static_cast<char>((n >> 8) & 255);
    if (pads < 1) out += static_cast<char>(n & 255);
  }
  return out;
}

bool SecretsEqual(std::string_view a, std::string_view b) {
  // Only the length may end the comparison early; equal-length inputs are always read to the end.
  if (a.size() != b.size()) return false;
  // Every byte is looked at; volatile keeps the compiler from ending the loop early.
  volatile unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff = diff | (a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace tavix
