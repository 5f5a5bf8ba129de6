/*
 * Implements the codec for raw bytes, whose encoding is the value itself: encode and decode copy,
 * while adopt turns the buffer of a file already read into the value.
 */
#include "kiv/platform/cache/cache_object.h"

#include <cstring>

namespace kiv {

void CacheCodec<std::vector<uint8_t>>::encode(const std::vector<uint8_t>& value,
                                              std::vector<uint8_t>& out) {
  out.insert(out.end(), value.begin(), value.end());
}

std::shared_ptr<const std::vector<uint8_t>> CacheCodec<std::vector<uint8_t>>::decode(
    std::span<const uint8_t> data) {
  return std::make_shared<const std::vector<uint8_t>>(data.begin(), data.end());
}

std::shared_ptr<const std::vector<uint8_t>> CacheCodec<std::vector<uint8_t>>::adopt(
    std::vector<uint8_t>&& file, std::size_t offset, std::size_t size) {
  // Subtracting after the first test cannot wrap, as offset + size could. With 100 bytes in the
  // file, offset 60 and size 50, 50 > 40 gives null.
  if (offset > file.size() || size > file.size() - offset) return nullptr;
  // Moved to the front within the buffer: no second buffer of the file's size.
  if (offset > 0) std::memmove(file.data(), file.data() + offset, size);
  file.resize(size);
  return std::make_shared<const std::vector<uint8_t>>(std::move(file));
}

}  // namespace kiv
