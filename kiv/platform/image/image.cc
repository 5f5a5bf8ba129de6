/*
 * Creates images from encoded data or raw pixels and writes them out as JPEG. Both ways in end in
 * the same private constructor with a shared, constant RGBA buffer of four bytes per pixel, which
 * jpegData relies on when it walks the alpha bytes. The codecs do the format work; this code picks
 * one, checks arguments and removes transparency before encoding.
 */
#include "kiv/platform/image/image.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "kiv/platform/image/internal/jpeg_codec.h"
#include "kiv/platform/image/internal/pixel_buffer.h"
#include "kiv/platform/image/internal/png_codec.h"

namespace kiv {

Error imageError(KivImageErrorCode code) {
  return Error{kImageErrorDomain, static_cast<int64_t>(code), nullptr};
}

std::optional<KivImage> KivImage::imageWithData(std::span<const uint8_t> data, Error* error) {
  std::optional<image_internal::PixelBuffer> decoded;
  // The format is told from the bytes themselves, so no file name or content type is needed.
  if (image_internal::looksLikeJpeg(data)) {
    decoded = image_internal::decodeJpeg(data, error);
  } else if (image_internal::looksLikePng(data)) {
    decoded = image_internal::decodePng(data, error);
  } else {
    if (error) *error = imageError(KivImageErrorCode::notAnImage);
    return std::nullopt;
  }
  // The decoder was handed the error pointer, so no error is added here.
  if (!decoded) return std::nullopt;
  return KivImage(decoded->width, decoded->height,
                  std::make_shared<const std::vector<uint8_t>>(std::move(decoded->rgba)), 1);
}

std::optional<KivImage> KivImage::imageWithPixels(int pixelWidth, int pixelHeight,
                                                  std::vector<uint8_t> rgba, double scale) {
  if (!image_internal::withinImageBounds(pixelWidth, pixelHeight)) return std::nullopt;
  // The cast comes first so that the whole product is computed as size_t and not as int. A 2 by 3
  // image needs 24 bytes.
  if (rgba.size() != static_cast<std::size_t>(pixelWidth) * pixelHeight * 4) return std::nullopt;
  if (!std::isfinite(scale) || scale <= 0) return std::nullopt;
  return KivImage(pixelWidth, pixelHeight,
                  std::make_shared<const std::vector<uint8_t>>(std::move(rgba)), scale);
}

std::optional<std::vector<uint8_t>> KivImage::jpegData(double compressionQuality) const {
  // std::clamp passes NaN through, and rounding it to an integer has no defined value.
  if (std::isnan(compressionQuality)) return std::nullopt;
  // 0.8 gives 80 and 1.7 is clamped to 100; 0.004 rounds to 0 and is raised to 1, the lowest
  // quality passed on.
  const int quality =
      std::max(1, static_cast<int>(std::lround(std::clamp(compressionQuality, 0.0, 1.0) * 100)));
  const std::vector<uint8_t>& rgba = *pixels_;
  const bool opaque = [&] {
    for (std::size_t i = 3; i < rgba.size(); i += 4) {
      if (rgba[i] != 255) return false;
    }
    return true;
  }();
  if (opaque) {
    // With every alpha at 255, dropping it loses nothing, so the pixels go to the encoder without
    // a copy.
    return image_internal::encodeJpeg(rgba.data(), pixelWidth_, pixelHeight_, 4, quality);
  }
  // Laid on white: the encoder would drop alpha and leave the colour under it, which for
  // fully transparent pixels is usually black.
  std::vector<uint8_t> rgb(rgba.size() / 4 * 3);
  for (std::size_t from = 0, to = 0; from < rgba.size(); from += 4, to += 3) {
    const unsigned alpha = rgba[from + 3];
    for (std::size_t c = 0; c < 3; ++c) {
      // Adding 127 rounds to the nearest value: colour 10 at alpha 200 gives (2000 + 14025 + 127)
      // / 255 = 63, where plain division would give 62. The result never exceeds 255, so the cast
      // loses nothing.
      rgb[to + c] =
          static_cast<uint8_t>((rgba[from + c] * alpha + 255 * (255 - alpha) + 127) / 255);
    }
  }
  return image_internal::encodeJpeg(rgb.data(), pixelWidth_, pixelHeight_, 3, quality);
}

}  // namespace kiv
