#ifndef KIV_PLATFORM_IMAGE_IMAGE_TEST_PIXELS_H_
#define KIV_PLATFORM_IMAGE_IMAGE_TEST_PIXELS_H_

// Pixel helpers shared by the image tests.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <vector>

#include "kiv/platform/image/image.h"

namespace kiv::image_test {

struct Rgba {
  int r = 0, g = 0, b = 0, a = 255;
  friend bool operator==(const Rgba&, const Rgba&) = default;
  friend std::ostream& operator<<(std::ostream& os, const Rgba& c) {
    return os << "(" << c.r << "," << c.g << "," << c.b << "," << c.a << ")";
  }
};

inline constexpr Rgba kRed{255, 0, 0};
inline constexpr Rgba kGreen{0, 255, 0};
inline constexpr Rgba kBlue{0, 0, 255};
inline constexpr Rgba kWhite{255, 255, 255};

inline KivImage makeImage(int width, int height, const std::function<Rgba(int x, int y)>& colour,
                          double scale = 1) {
  std::vector<uint8_t> rgba;
  rgba.reserve(static_cast<size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      Rgba c = colour(x, y);
      rgba.insert(rgba.end(), {static_cast<uint8_t>(c.r), static_cast<uint8_t>(c.g),
                               static_cast<uint8_t>(c.b), static_cast<uint8_t>(c.a)});
    }
  }
  return *KivImage::imageWithPixels(width, height, std::move(rgba), scale);
}

inline Rgba pixelAt(const KivImage& image, int x, int y) {
  const uint8_t* p = image.pixels().data() + (static_cast<size_t>(y) * image.pixelWidth() + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

// Lossy steps (JPEG, filtering) move colours a little; a wrong pixel moves them far.
inline ::testing::AssertionResult near(const Rgba& actual, const Rgba& expected, int tolerance) {
  if (std::abs(actual.r - expected.r) <= tolerance &&
      std::abs(actual.g - expected.g) <= tolerance &&
      std::abs(actual.b - expected.b) <= tolerance &&
      std::abs(actual.a - expected.a) <= tolerance) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << actual << " is not within " << tolerance << " of " << expected;
}

}  // namespace kiv::image_test

#endif  // KIV_PLATFORM_IMAGE_IMAGE_TEST_PIXELS_H_
