#ifndef KIV_PLATFORM_IMAGE_IMAGE_TEST_PIXELS_H_
#define KIV_PLATFORM_IMAGE_IMAGE_TEST_PIXELS_H_

// Pixel and file helpers shared by the tests of images and of image messages.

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

// --- Exif orientation in files ------------------------------------------------------------

using Bytes = std::vector<uint8_t>;

inline void put16(Bytes& out, uint32_t v, bool little) {
  if (little) {
    out.insert(out.end(), {uint8_t(v), uint8_t(v >> 8)});
  } else {
    out.insert(out.end(), {uint8_t(v >> 8), uint8_t(v)});
  }
}
inline void put32(Bytes& out, uint32_t v, bool little) {
  if (little) {
    put16(out, v & 0xFFFF, true);
    put16(out, v >> 16, true);
  } else {
    put16(out, v >> 16, false);
    put16(out, v & 0xFFFF, false);
  }
}

// Exif data in TIFF form: one image directory with a camera-make tag and then the
// orientation, as cameras write it.
inline Bytes exifTiff(int orientation, bool little) {
  Bytes out = little ? Bytes{'I', 'I'} : Bytes{'M', 'M'};
  put16(out, 42, little);
  put32(out, 8, little);       // the directory follows the header
  put16(out, 2, little);       // entries
  put16(out, 0x010F, little);  // make: ASCII, 4 bytes, inline
  put16(out, 2, little);
  put32(out, 4, little);
  out.insert(out.end(), {'c', 'a', 'm', 0});
  put16(out, 0x0112, little);  // orientation: SHORT, 1 value
  put16(out, 3, little);
  put32(out, 1, little);
  put16(out, static_cast<uint32_t>(orientation), little);
  put16(out, 0, little);
  put32(out, 0, little);  // no next directory
  return out;
}

inline Bytes exifApp1Payload(int orientation, bool little) {
  Bytes payload = {'E', 'x', 'i', 'f', 0, 0};
  Bytes tiff = exifTiff(orientation, little);
  payload.insert(payload.end(), tiff.begin(), tiff.end());
  return payload;
}

// The JPEG with an APP1 segment of that payload right after its start-of-image marker.
inline Bytes withApp1(const Bytes& jpeg, const Bytes& payload) {
  Bytes segment = {0xFF, 0xE1};
  put16(segment, static_cast<uint32_t>(payload.size() + 2), false);
  segment.insert(segment.end(), payload.begin(), payload.end());
  Bytes out(jpeg.begin(), jpeg.begin() + 2);
  out.insert(out.end(), segment.begin(), segment.end());
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  return out;
}

}  // namespace kiv::image_test

#endif  // KIV_PLATFORM_IMAGE_IMAGE_TEST_PIXELS_H_
