#ifndef KIV_PLATFORM_IMAGE_INTERNAL_PNG_CODEC_H_
#define KIV_PLATFORM_IMAGE_INTERNAL_PNG_CODEC_H_

#include <cstdint>
#include <optional>
#include <span>

#include "kiv/platform/error/error.h"
#include "kiv/platform/image/internal/pixel_buffer.h"

namespace kiv::image_internal {

bool looksLikePng(std::span<const uint8_t> data);

// The orientation of the file's eXIf chunk, found by walking the chunk list (lengths
// checked against the data) up to IEND; none without one.
std::optional<int> pngExifOrientation(std::span<const uint8_t> data);

// Decodes any PNG colour type and depth to upright 8-bit RGBA. Refuses an image above
// the bounds from its header, before allocating, and a damaged or truncated file.
std::optional<PixelBuffer> decodePng(std::span<const uint8_t> data, Error* error);

}  // namespace kiv::image_internal

#endif  // KIV_PLATFORM_IMAGE_INTERNAL_PNG_CODEC_H_
