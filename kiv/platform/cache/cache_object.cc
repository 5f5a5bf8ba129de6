/*
 * Keeps raw bytes as their own encoded form, copied unchanged in both directions.
 */
#include "kiv/platform/cache/cache_object.h"

namespace kiv {

void CacheCodec<std::vector<uint8_t>>::encode(const std::vector<uint8_t>& value,
                                              std::vector<uint8_t>& out) {
  out.insert(out.end(), value.begin(), value.end());
}

// Empty data gives an empty vector, not null, so it still counts as a hit.
std::shared_ptr<const std::vector<uint8_t>> CacheCodec<std::vector<uint8_t>>::decode(
    std::span<const uint8_t> data) {
  return std::make_shared<const std::vector<uint8_t>>(data.begin(), data.end());
}

}  // namespace kiv
