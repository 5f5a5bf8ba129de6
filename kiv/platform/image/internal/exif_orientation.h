#ifndef KIV_PLATFORM_IMAGE_INTERNAL_EXIF_ORIENTATION_H_
#define KIV_PLATFORM_IMAGE_INTERNAL_EXIF_ORIENTATION_H_

#include <cstdint>
#include <optional>
#include <span>

namespace kiv::image_internal {

// The orientation tag (1 to 8) of the first image directory of Exif data in its TIFF
// form (a byte-order mark "II" or "MM" first, then 42). Exif data may come prefixed by
// the "Exif\0\0" mark that JPEG's APP1 segment carries. None when the data is not such
// a structure, has no orientation tag, or holds a value outside 1 to 8. Reads only
// inside the span.
std::optional<int> exifOrientation(std::span<const uint8_t> exif);

// Whether the bytes start with the "Exif\0\0" mark of an Exif APP1 segment.
bool hasExifMark(std::span<const uint8_t> bytes);

}  // namespace kiv::image_internal

#endif  // KIV_PLATFORM_IMAGE_INTERNAL_EXIF_ORIENTATION_H_
