#ifndef KIV_PLATFORM_IMAGE_INTERNAL_PIXEL_BUFFER_H_
#define KIV_PLATFORM_IMAGE_INTERNAL_PIXEL_BUFFER_H_

#include <cstdint>
#include <vector>

#include "kiv/platform/image/image.h"

namespace kiv::image_internal {

// Decoded RGBA pixels before they become an image.
struct PixelBuffer {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;  // width * height * 4 bytes
};

// Whether an image of that many pixels may be held; decoders ask before they allocate.
inline bool withinImageBounds(int64_t width, int64_t height) {
  return width >= 1 && height >= 1 && width <= kMaxImageSide && height <= kMaxImageSide &&
         width * height <= kMaxImagePixelCount;
}

}  // namespace kiv::image_internal

#endif  // KIV_PLATFORM_IMAGE_INTERNAL_PIXEL_BUFFER_H_
