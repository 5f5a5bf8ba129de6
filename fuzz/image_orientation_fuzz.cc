// The orientation found in image files (Exif in JPEG APP1 segments and PNG eXIf chunks,
// and the JPEG segment walk that finds it) and the turning of pixels it asks for.

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_input.h"
#include "kiv/platform/image/internal/exif_orientation.h"
#include "kiv/platform/image/internal/jpeg_codec.h"
#include "kiv/platform/image/internal/orientation.h"
#include "kiv/platform/image/internal/png_codec.h"

using namespace kiv::image_internal;

namespace {

bool inRange(std::optional<int> orientation) {
  return !orientation || (*orientation >= 1 && *orientation <= 8);
}

// The orientation that turns an image of orientation o back.
int inverse(int o) {
  if (o == 6) return 8;
  if (o == 8) return 6;
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  KIV_FUZZ_CHECK(inRange(exifOrientation(bytes)));
  KIV_FUZZ_CHECK(inRange(scanJpegLayout(bytes).orientation));
  KIV_FUZZ_CHECK(inRange(pngExifOrientation(bytes)));

  // A small picture of distinct pixels, turned as the input's first bytes say.
  kiv::fuzz::FuzzInput input(data, size);
  PixelBuffer source;
  source.width = 1 + input.byte() % 9;
  source.height = 1 + input.byte() % 9;
  const int orientation = static_cast<int8_t>(input.byte());
  for (int i = 0; i < source.width * source.height; ++i) {
    source.rgba.insert(source.rgba.end(), {uint8_t(i), uint8_t(i >> 8), 0, 255});
  }
  PixelBuffer turned = applyOrientation(source, orientation);
  const bool swaps = orientation >= 5 && orientation <= 8;
  KIV_FUZZ_CHECK(turned.width == (swaps ? source.height : source.width));
  KIV_FUZZ_CHECK(turned.height == (swaps ? source.width : source.height));
  KIV_FUZZ_CHECK(turned.rgba.size() == source.rgba.size());
  PixelBuffer back = applyOrientation(turned, inverse(orientation));
  KIV_FUZZ_CHECK(back.width == source.width && back.height == source.height);
  KIV_FUZZ_CHECK(back.rgba == source.rgba);
  return 0;
}
