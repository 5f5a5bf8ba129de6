#ifndef KIV_PLATFORM_IMAGE_INTERNAL_JPEG_CODEC_H_
#define KIV_PLATFORM_IMAGE_INTERNAL_JPEG_CODEC_H_

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "kiv/platform/error/error.h"
#include "kiv/platform/image/internal/pixel_buffer.h"

namespace kiv::image_internal {

// What a walk over a JPEG file's markers found, before any decoding.
struct JpegLayout {
  bool reachesEnd = false;         // an end-of-image marker follows the data
  std::optional<int> orientation;  // from the first Exif APP1 segment
};

// Walks the segments and the entropy-coded data up to the end-of-image marker, as the
// decoder reads them (stray bytes before a marker skipped). Linear in the size, reads
// only inside the span.
JpegLayout scanJpegLayout(std::span<const uint8_t> data);

bool looksLikeJpeg(std::span<const uint8_t> data);

// Decodes to upright RGBA pixels. Refuses an image above the bounds from its header,
// before allocating, and a file that ends before its end-of-image marker (the decoder
// would fill the missing part with grey and call it a warning).
std::optional<PixelBuffer> decodeJpeg(std::span<const uint8_t> data, Error* error);

// Encodes width * height pixels of `channels` bytes (3: RGB, 4: RGB and an ignored
// fourth byte) at a quality of 1 to 100.
std::optional<std::vector<uint8_t>> encodeJpeg(const uint8_t* pixels, int width, int height,
                                               int channels, int quality);

}  // namespace kiv::image_internal

#endif  // KIV_PLATFORM_IMAGE_INTERNAL_JPEG_CODEC_H_
