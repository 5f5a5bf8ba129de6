#ifndef KIV_PLATFORM_IMAGE_IMAGE_CACHE_CODEC_H_
#define KIV_PLATFORM_IMAGE_IMAGE_CACHE_CODEC_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "kiv/platform/cache/cache_object.h"
#include "kiv/platform/image/image.h"

namespace kiv {

// Decoded images in the object cache, so that a hit needs no decoding: on disk the
// pixel width and height (32 bits each), the scale (a 64-bit IEEE double) and the RGBA
// pixels, little-endian. A file of any other length, or of sizes that make no image,
// reads as a miss.
template <>
struct CacheCodec<KivImage> {
  static constexpr std::string_view kTag = "image-rgba";
  static void encode(const KivImage& value, std::vector<uint8_t>& out);
  static std::shared_ptr<const KivImage> decode(std::span<const uint8_t> data);
  static std::size_t cost(const KivImage& value) { return value.pixels().size(); }
};

}  // namespace kiv

#endif  // KIV_PLATFORM_IMAGE_IMAGE_CACHE_CODEC_H_
