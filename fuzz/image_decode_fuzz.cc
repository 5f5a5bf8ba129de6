// Image decoding: JPEG and PNG bytes, as downloaded from the service or read from the
// cache, to upright RGBA pixels.

#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_input.h"
#include "kiv/platform/image/image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  kiv::Error error;
  auto image = kiv::KivImage::imageWithData({data, size}, &error);
  if (!image) {
    KIV_FUZZ_CHECK(error.domain == kiv::kImageErrorDomain);
    return 0;
  }
  KIV_FUZZ_CHECK(image->pixelWidth() >= 1 && image->pixelHeight() >= 1);
  KIV_FUZZ_CHECK(int64_t{image->pixelWidth()} * image->pixelHeight() <= kiv::kMaxImagePixelCount);
  KIV_FUZZ_CHECK(image->pixels().size() ==
                 std::size_t(image->pixelWidth()) * std::size_t(image->pixelHeight()) * 4);
  KIV_FUZZ_CHECK(image->scale() == 1);
  return 0;
}
