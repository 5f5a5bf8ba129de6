// The resizing and cropping operations of KivImage.
#include <stb_image_resize.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "kiv/platform/image/image.h"
#include "kiv/platform/image/internal/pixel_buffer.h"
#include "kiv/platform/image/screen_scale.h"

namespace kiv {
namespace {

// Products of points and scales carry rounding noise (0.1 * 30 is 3.0000000000000004);
// it must not add or drop a pixel.
constexpr double kPixelTolerance = 1e-6;

// 0 stands for the display's scale; anything else must be a finite number above 0.
std::optional<double> resolveScale(double scale) {
  if (scale == 0) return mainScreenScale();
  if (!std::isfinite(scale) || scale < 0) return std::nullopt;
  return scale;
}

bool isPositive(double value) { return std::isfinite(value) && value > 0; }

// The whole number of pixels that a drawing of `points` at `scale` needs, rounded up so
// that nothing of it is clipped; at least one.
std::optional<int64_t> pixelsFor(double points, double scale) {
  const double pixels = points * scale;
  if (!isPositive(pixels) || pixels > kMaxImageSide + 1) return std::nullopt;
  return std::max<int64_t>(1, static_cast<int64_t>(std::ceil(pixels - kPixelTolerance)));
}

}  // namespace

std::optional<KivImage> KivImage::imageByScalingToFillSize(KivSize size, double scale) const {
  const std::optional<double> resolved = resolveScale(scale);
  if (!resolved) return std::nullopt;
  const std::optional<int64_t> width = pixelsFor(size.width, *resolved);
  const std::optional<int64_t> height = pixelsFor(size.height, *resolved);
  if (!width || !height || !image_internal::withinImageBounds(*width, *height)) {
    return std::nullopt;
  }
  if (*width == pixelWidth_ && *height == pixelHeight_) {
    return KivImage(pixelWidth_, pixelHeight_, pixels_, *resolved);  // same pixels, no resample
  }
  auto out = std::make_shared<std::vector<uint8_t>>(static_cast<std::size_t>(*width) * *height * 4);
  // Mitchell when shrinking, Catmull-Rom when enlarging, in linear light, weighted by
  // alpha so transparent pixels lend no colour to their neighbours.
  const int ok = stbir_resize_uint8_generic(pixels_->data(), pixelWidth_, pixelHeight_, 0,
                                            out->data(), static_cast<int>(*width),
                                            static_cast<int>(*height), 0, 4, 3, 0, STBIR_EDGE_CLAMP,
                                            STBIR_FILTER_DEFAULT, STBIR_COLORSPACE_SRGB, nullptr);
  if (!ok) return std::nullopt;
  return KivImage(static_cast<int>(*width), static_cast<int>(*height), std::move(out), *resolved);
}

std::optional<KivImage> KivImage::imageByScalingToFillSize(KivSize size) const {
  return imageByScalingToFillSize(size, 0);
}

std::optional<KivImage> KivImage::imageByScalingToSize(KivSize size,
                                                       KivImageContentMode contentMode,
                                                       double scale) const {
  if (contentMode == KivImageContentMode::scaleToFill) {
    // The scale is passed on here too: the result is at the scale the caller asked for.
    return imageByScalingToFillSize(size, scale);
  }
  const bool fit = contentMode == KivImageContentMode::scaleAspectFit;
  if (!fit && contentMode != KivImageContentMode::scaleAspectFill) return std::nullopt;
  if (!isPositive(size.width) || !isPositive(size.height)) return std::nullopt;
  const KivSize own = this->size();
  const double widthRatio = own.width / size.width;
  const double heightRatio = own.height / size.height;
  const double factor = fit ? std::max(widthRatio, heightRatio) : std::min(widthRatio, heightRatio);
  if (!isPositive(factor)) return std::nullopt;
  const KivSize drawn{own.width / factor, own.height / factor};
  std::optional<KivImage> scaled = imageByScalingToFillSize(drawn, scale);
  if (fit || !scaled) return scaled;
  // Cut at the scale the drawing was made at, so that the centre is cut whatever scale
  // the caller gave.
  const KivRect centre{std::floor((drawn.width - size.width) / 2),
                       std::floor((drawn.height - size.height) / 2), size.width, size.height};
  return scaled->imageByCroppingToBounds(centre, scaled->scale());
}

std::optional<KivImage> KivImage::imageByScalingToSize(KivSize size,
                                                       KivImageContentMode contentMode) const {
  return imageByScalingToSize(size, contentMode, 0);
}

std::optional<KivImage> KivImage::imageByScalingAspectFitSize(KivSize size, double scale) const {
  return imageByScalingToSize(size, KivImageContentMode::scaleAspectFit, scale);
}

std::optional<KivImage> KivImage::imageByScalingAspectFitSize(KivSize size) const {
  return imageByScalingAspectFitSize(size, 0);
}

std::optional<KivImage> KivImage::imageByScalingAspectFillSize(KivSize size, double scale) const {
  return imageByScalingToSize(size, KivImageContentMode::scaleAspectFill, scale);
}

std::optional<KivImage> KivImage::imageByScalingAspectFillSize(KivSize size) const {
  return imageByScalingAspectFillSize(size, 0);
}

std::optional<KivImage> KivImage::imageByCroppingToBounds(KivRect bounds, double scale) const {
  const std::optional<double> resolved = resolveScale(scale);
  if (!resolved) return std::nullopt;
  const double s = *resolved;
  if (!std::isfinite(bounds.x) || !std::isfinite(bounds.y) || !isPositive(bounds.width) ||
      !isPositive(bounds.height)) {
    return std::nullopt;
  }
  // The pixel rectangle, widened to whole pixels, then clipped to the image.
  const double left = std::floor(bounds.x * s + kPixelTolerance);
  const double top = std::floor(bounds.y * s + kPixelTolerance);
  const double right = std::ceil((bounds.x + bounds.width) * s - kPixelTolerance);
  const double bottom = std::ceil((bounds.y + bounds.height) * s - kPixelTolerance);
  const double maxX = pixelWidth_, maxY = pixelHeight_;
  const int64_t x0 = static_cast<int64_t>(std::clamp(left, 0.0, maxX));
  const int64_t y0 = static_cast<int64_t>(std::clamp(top, 0.0, maxY));
  const int64_t x1 = static_cast<int64_t>(std::clamp(right, 0.0, maxX));
  const int64_t y1 = static_cast<int64_t>(std::clamp(bottom, 0.0, maxY));
  if (x1 <= x0 || y1 <= y0) return std::nullopt;
  const int64_t width = x1 - x0;
  const int64_t height = y1 - y0;
  auto out = std::make_shared<std::vector<uint8_t>>(static_cast<std::size_t>(width * height * 4));
  for (int64_t row = 0; row < height; ++row) {
    std::memcpy(out->data() + row * width * 4,
                pixels_->data() + ((y0 + row) * pixelWidth_ + x0) * 4,
                static_cast<std::size_t>(width) * 4);
  }
  return KivImage(static_cast<int>(width), static_cast<int>(height), std::move(out), s);
}

std::optional<KivImage> KivImage::imageByCroppingToBounds(KivRect bounds) const {
  return imageByCroppingToBounds(bounds, 0);
}

}  // namespace kiv
