#ifndef KIV_PLATFORM_CACHE_INTERNAL_SHA256_H_
#define KIV_PLATFORM_CACHE_INTERNAL_SHA256_H_

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace kiv::cache_internal {

using Sha256Digest = std::array<uint8_t, 32>;

// None only when the digest cannot be made (out of memory).
std::optional<Sha256Digest> sha256(std::span<const uint8_t> data);

// The digest of data given in segments, so that a large value need not be copied next to
// what goes before it.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(std::span<const uint8_t> data);
  // None when any step failed.
  std::optional<Sha256Digest> finish();

 private:
  void* context_;  // EVP_MD_CTX
  bool failed_ = false;
};
// Lower-case hexadecimal, 64 characters.
std::string toHex(const Sha256Digest& digest);

}  // namespace kiv::cache_internal

#endif  // KIV_PLATFORM_CACHE_INTERNAL_SHA256_H_
