/*
 * Decodes PNG files to upright RGBA pixels with libpng's simplified API. decodePng reads the
 * header, checks the size, then allocates and reads the pixels. The orientation comes from
 * pngExifOrientation, a separate walk over the chunks of the same bytes, and is applied last.
 */
#include "kiv/platform/image/internal/png_codec.h"

#include <png.h>

#include <cstddef>
#include <cstring>

#include "kiv/platform/image/internal/exif_orientation.h"
#include "kiv/platform/image/internal/image_error.h"
#include "kiv/platform/image/internal/orientation.h"

namespace kiv::image_internal {
namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::size_t kChunkOverhead = 12;  // length, type, CRC

uint32_t bigEndian32(const uint8_t* p) {
  // Widening each byte first keeps a top byte of 0x80 or more from being shifted into an int's
  // sign bit.
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

bool chunkTypeIs(const uint8_t* type, const char* name) { return std::memcmp(type, name, 4) == 0; }

// Frees what libpng holds for the image on every way out; freeing twice is harmless.
struct PngImageGuard {
  png_image* image;
  ~PngImageGuard() { png_image_free(image); }
};

}  // namespace

bool looksLikePng(std::span<const uint8_t> data) {
  return data.size() >= sizeof kSignature &&
         std::memcmp(data.data(), kSignature, sizeof kSignature) == 0;
}

std::optional<int> pngExifOrientation(std::span<const uint8_t> data) {
  if (!looksLikePng(data)) return std::nullopt;
  std::size_t pos = sizeof kSignature;
  while (data.size() - pos >= kChunkOverhead) {
    const std::size_t length = bigEndian32(data.data() + pos);
    const uint8_t* type = data.data() + pos + 4;
    // Keeps pos within the data, so the unsigned subtractions here and in the loop condition can't
    // wrap.
    if (length > data.size() - pos - kChunkOverhead) return std::nullopt;
    // The chunk's data starts after the 4-byte length and 4-byte type. The first eXIf chunk
    // decides, with or without a usable orientation.
    if (chunkTypeIs(type, "eXIf")) return exifOrientation(data.subspan(pos + 8, length));
    if (chunkTypeIs(type, "IEND")) return std::nullopt;
    // From 8, a first chunk with 13 bytes of data leads to 8 + 12 + 13 = 33. The CRC is stepped
    // over, not checked.
    pos += kChunkOverhead + length;
  }
  return std::nullopt;
}

std::optional<PixelBuffer> decodePng(std::span<const uint8_t> data, Error* error) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  PngImageGuard guard{&image};
  if (!png_image_begin_read_from_memory(&image, data.data(), data.size())) {
    setError(error, KivImageErrorCode::corruptImage);
    return std::nullopt;
  }
  if (!withinImageBounds(image.width, image.height)) {
    setError(error, KivImageErrorCode::imageTooLarge);
    return std::nullopt;
  }
  // Set between the two read calls, this makes libpng convert palette, grey or 16-bit files to
  // four 8-bit channels, matching the buffer size below.
  image.format = PNG_FORMAT_RGBA;
  PixelBuffer pixels;
  pixels.width = static_cast<int>(image.width);
  pixels.height = static_cast<int>(image.height);
  pixels.rgba.resize(static_cast<std::size_t>(pixels.width) * pixels.height * 4);
  if (!png_image_finish_read(&image, nullptr, pixels.rgba.data(), 0, nullptr)) {
    setError(error, KivImageErrorCode::corruptImage);
    return std::nullopt;
  }
  return applyOrientation(std::move(pixels), pngExifOrientation(data).value_or(1));
}

}  // namespace kiv::image_internal
