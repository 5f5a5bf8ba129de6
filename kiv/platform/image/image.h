#ifndef KIV_PLATFORM_IMAGE_IMAGE_H_
#define KIV_PLATFORM_IMAGE_IMAGE_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "kiv/platform/error/error.h"
#include "kiv/platform/image/geometry.h"

namespace kiv {

// The domain of the errors that decoding reports, with its codes. No information.
inline constexpr const char* kImageErrorDomain = "KivImage";
enum class KivImageErrorCode : int64_t {
  notAnImage = 1,     // neither JPEG nor PNG
  corruptImage = 2,   // a JPEG or PNG that cannot be read to its end (damaged, truncated)
  imageTooLarge = 3,  // more pixels than kMaxImagePixelCount, or a side above kMaxImageSide
};
Error imageError(KivImageErrorCode code);

// Bounds on every image this type holds. A file of a few bytes can claim any size in its
// header, so decoding checks them before it allocates; scaling checks them too.
inline constexpr int64_t kMaxImagePixelCount = 100'000'000;
inline constexpr int kMaxImageSide = 65535;

// How imageByScalingToSize fits the image into the target size.
enum class KivImageContentMode : int {
  scaleToFill = 0,      // stretched to the target
  scaleAspectFit = 1,   // the whole image inside the target, aspect kept
  scaleAspectFill = 2,  // the target covered, aspect kept, the overflow cut off evenly
};

// A decoded image: RGBA pixels (8 bits a channel, straight alpha, rows top first,
// no padding), a scale (pixels per point) and so a size in points. Immutable; copies
// share their pixels. Every operation that makes an image answers none when it cannot,
// never throws.
class KivImage {
 public:
  // Decodes JPEG or PNG bytes, recognised by their signature, and applies the Exif
  // orientation they carry (JPEG APP1, PNG eXIf), so the pixels stand upright. The
  // scale is 1. On failure *error (when given) is an error of kImageErrorDomain.
  static std::optional<KivImage> imageWithData(std::span<const uint8_t> data,
                                               Error* error = nullptr);

  // An image of the given pixels (pixelWidth * pixelHeight * 4 bytes of RGBA). None for
  // a wrong byte count, an empty or oversized image, or a scale that is not above 0.
  static std::optional<KivImage> imageWithPixels(int pixelWidth, int pixelHeight,
                                                 std::vector<uint8_t> rgba, double scale = 1);

  KivSize size() const { return {pixelWidth_ / scale_, pixelHeight_ / scale_}; }
  double scale() const { return scale_; }
  int pixelWidth() const { return pixelWidth_; }
  int pixelHeight() const { return pixelHeight_; }
  std::span<const uint8_t> pixels() const { return *pixels_; }

  // The JPEG encoding at a compression quality of 0 (smallest) to 1 (best), which maps to
  // the encoder's 0..100 (0.7 is 70; the encoder's lowest setting is 1). JPEG has no
  // alpha: an image with transparent pixels is first laid on white. None for a quality
  // that is not a number, or when the encoder fails.
  std::optional<std::vector<uint8_t>> jpegData(double compressionQuality) const;

  // Resizing and cropping. Sizes and rectangles are in points; a scale of 0 stands for
  // mainScreenScale(). A drawing of a fractional number of pixels is rounded up to whole
  // pixels. None when the target is empty, not finite, or beyond the bounds above.

  // Fits the image into size by contentMode at scale; none for any other mode. Aspect fit
  // and fill divide the image's size by the larger (fit) or smaller (fill) of the two
  // ratios image side / target side; fill then cuts the centred target rectangle out,
  // its origin rounded down to whole points.
  std::optional<KivImage> imageByScalingToSize(KivSize size, KivImageContentMode contentMode,
                                               double scale) const;
  std::optional<KivImage> imageByScalingToSize(KivSize size, KivImageContentMode contentMode) const;
  std::optional<KivImage> imageByScalingAspectFitSize(KivSize size, double scale) const;
  std::optional<KivImage> imageByScalingAspectFitSize(KivSize size) const;
  std::optional<KivImage> imageByScalingAspectFillSize(KivSize size, double scale) const;
  std::optional<KivImage> imageByScalingAspectFillSize(KivSize size) const;

  // The image stretched over a new bitmap of size points at scale (a filtered resample).
  std::optional<KivImage> imageByScalingToFillSize(KivSize size, double scale) const;
  std::optional<KivImage> imageByScalingToFillSize(KivSize size) const;

  // The pixels of bounds times scale (widened to whole pixels and clipped to the image),
  // as a new image of that scale; none when nothing of the image is inside.
  std::optional<KivImage> imageByCroppingToBounds(KivRect bounds, double scale) const;
  std::optional<KivImage> imageByCroppingToBounds(KivRect bounds) const;

 private:
  KivImage(int pixelWidth, int pixelHeight, std::shared_ptr<const std::vector<uint8_t>> pixels,
           double scale)
      : pixelWidth_(pixelWidth),
        pixelHeight_(pixelHeight),
        pixels_(std::move(pixels)),
        scale_(scale) {}

  int pixelWidth_;
  int pixelHeight_;
  std::shared_ptr<const std::vector<uint8_t>> pixels_;
  double scale_;
};

}  // namespace kiv

#endif  // KIV_PLATFORM_IMAGE_IMAGE_H_
