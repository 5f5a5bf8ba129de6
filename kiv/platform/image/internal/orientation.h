#ifndef KIV_PLATFORM_IMAGE_INTERNAL_ORIENTATION_H_
#define KIV_PLATFORM_IMAGE_INTERNAL_ORIENTATION_H_

#include "kiv/platform/image/internal/pixel_buffer.h"

namespace kiv::image_internal {

// The pixels turned upright for an Exif orientation: 2 mirrored left to right, 3 turned
// half round, 4 mirrored top to bottom, 5 mirrored along the main diagonal, 6 turned a
// quarter clockwise, 7 mirrored along the other diagonal, 8 turned a quarter
// anticlockwise (5 to 8 swap width and height). 1 and any other value leave them as
// they are.
PixelBuffer applyOrientation(PixelBuffer source, int orientation);

}  // namespace kiv::image_internal

#endif  // KIV_PLATFORM_IMAGE_INTERNAL_ORIENTATION_H_
