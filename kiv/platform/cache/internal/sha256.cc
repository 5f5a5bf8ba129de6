/*
 * Computes SHA-256 digests through OpenSSL's EVP interface, either in one call or segment by
 * segment over a context, and writes a digest as hexadecimal text. In the segmented form a failure
 * flag set at construction or by an update is carried to the end, so a caller need check nothing
 * but the final result.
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

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
  failed_ = !context_ ||
            EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(context_), EVP_sha256(), nullptr) != 1;
}

Sha256::~Sha256() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(context_)); }

void Sha256::update(std::span<const uint8_t> data) {
  if (failed_ || data.empty()) return;
  failed_ = EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(context_), data.data(), data.size()) != 1;
}

std::optional<Sha256Digest> Sha256::finish() {
  Sha256Digest digest{};
  unsigned int length = 0;
  if (failed_ ||
      EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(context_), digest.data(), &length) != 1 ||
      length != digest.size()) {
    failed_ = true;
    return std::nullopt;
  }
  failed_ = true;  // finished: no further use
  return digest;
}

std::string toHex(const Sha256Digest& digest) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(digest.size() * 2);
  for (uint8_t b : digest) {
    // The high half goes first, so the byte 0x0A becomes "0a" and leading zeros are kept.
    out.push_back(hex[b >> 4]);
    out.push_back(hex[b & 0x0F]);
  }
  return out;
}

}  // namespace kiv::cache_internal
