/*
 * Turns pixels upright by filling a new buffer in row order and looking up the source pixel for
 * each target pixel. sourceMapFor expresses the lookup as six coefficients, so applyOrientation
 * needs one loop for all orientations that move pixels.
 */
#include "kiv/platform/image/internal/orientation.h"

#include <cstddef>
#include <cstring>

namespace kiv::image_internal {
namespace {

// The source pixel of a target pixel (x, y): sx = x0 + xx*x + xy*y, sy = y0 + yx*x + yy*y.
struct SourceMap {
  int64_t x0, xx, xy;
  int64_t y0, yx, yy;
};

SourceMap sourceMapFor(int orientation, int64_t w, int64_t h) {
  switch (orientation) {
    case 2:
      return {w - 1, -1, 0, 0, 0, 1};
    case 3:
      return {w - 1, -1, 0, h - 1, 0, -1};
    case 4:
      return {0, 1, 0, h - 1, 0, -1};
    case 5:
      return {0, 0, 1, 0, 1, 0};
    case 6:
      // For a source 3 wide and 2 high the target is 2 by 3: its (0, 0) comes from (0, 1), the
      // bottom left, and its (1, 0) from (0, 0).
      return {0, 0, 1, h - 1, -1, 0};
    case 7:
      return {w - 1, 0, -1, h - 1, -1, 0};
    case 8:
      return {w - 1, 0, -1, 0, 1, 0};
    default:
      return {0, 1, 0, 0, 0, 1};
  }
}

}  // namespace

PixelBuffer applyOrientation(PixelBuffer source, int orientation) {
  if (orientation < 2 || orientation > 8) return source;
  const bool swapsSides = orientation >= 5;
  PixelBuffer target;
  target.width = swapsSides ? source.height : source.width;
  target.height = swapsSides ? source.width : source.height;
  target.rgba.resize(source.rgba.size());
  // The map needs the source's sides; the target's, swapped from 5 up, would point outside a
  // non-square image.
  const SourceMap map = sourceMapFor(orientation, source.width, source.height);
  const uint8_t* from = source.rgba.data();
  uint8_t* to = target.rgba.data();
  for (int64_t y = 0; y < target.height; ++y) {
    for (int64_t x = 0; x < target.width; ++x) {
      int64_t sx = map.x0 + map.xx * x + map.xy * y;
      int64_t sy = map.y0 + map.yx * x + map.yy * y;
      std::memcpy(to, from + (sy * source.width + sx) * 4, 4);
      to += 4;
    }
  }
  return target;
}

}  // namespace kiv::image_internal
