/*
 * Computes SHA-256 digests through OpenSSL and spells them as text, which the disk tier uses as
 * file names.
 */
#include "kiv/platform/cache/internal/sha256.h"

#include <openssl/evp.h>

namespace kiv::cache_internal {

std::optional<Sha256Digest> sha256(std::span<const uint8_t> data) {
  Sha256Digest digest{};
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
      length != digest.size()) {
    return std::nullopt;
  }
  return digest;
}

std::string toHex(const Sha256Digest& digest) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(digest.size() * 2);
  for (uint8_t b : digest) {
    // The high four bits come first: 0xA7 becomes "a7", and 0x05 keeps its leading zero.
    out.push_back(hex[b >> 4]);
    out.push_back(hex[b & 0x0F]);
  }
  return out;
}

}  // namespace kiv::cache_internal
