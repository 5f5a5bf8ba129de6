/*
 * Tests decoding, pixel checks and JPEG encoding of KivImage on files made in memory. Small
 * pictures are encoded first, then their bytes are altered: Exif data is inserted, headers are
 * rewritten to claim other sizes, or the end is cut off. Most pictures have four differently
 * coloured quarters, and sampling the middle of each tells whether a decoded image is upright. PNG
 * results can be compared byte for byte; JPEG results are compared within a tolerance, since that
 * encoding is lossy.
 */
#include "kiv/platform/image/image.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "kiv/platform/image/image_test_pixels.h"

namespace kiv {
namespace {

using namespace image_test;  // the shared pixel helpers

// --- Making test files -------------------------------------------------------------------

// Four solid quarters, so that every turn and mirror of the picture can be told apart.
KivImage quarters(int width, int height, Rgba topLeft, Rgba topRight, Rgba bottomLeft,
                  Rgba bottomRight) {
  // At 64 x 32 the borders lie at column 32 and row 16, on the edges of JPEG's 8 x 8 blocks, so
  // each block holds one colour and survives compression well.
  return makeImage(width, height, [&](int x, int y) {
    bool left = x < width / 2, top = y < height / 2;
    return top ? (left ? topLeft : topRight) : (left ? bottomLeft : bottomRight);
  });
}

// Dereferences the result, so a failing encoder is not reported as a test failure here; quality
// must be a number.
Bytes jpegOf(const KivImage& image, double quality = 1.0) { return *image.jpegData(quality); }

Bytes writePng(int width, int height, uint32_t format, const uint8_t* pixels) {
  png_image png;
  // libpng's simplified API expects the structure zeroed, with the version set, before its first
  // use.
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(width);
  png.height = static_cast<png_uint_32>(height);
  png.format = format;
  png_alloc_size_t size = 0;
  // With no buffer, libpng only reports the number of bytes needed. A row stride of 0 means rows
  // without padding.
  EXPECT_TRUE(png_image_write_to_memory(&png, nullptr, &size, 0, pixels, 0, nullptr));
  Bytes out(size);
  EXPECT_TRUE(png_image_write_to_memory(&png, out.data(), &size, 0, pixels, 0, nullptr));
  // The second call sets size to what it wrote, so any surplus is cut off and the file ends with
  // its last chunk.
  out.resize(size);
  return out;
}

Bytes pngOf(const KivImage& image) {
  return writePng(image.pixelWidth(), image.pixelHeight(), PNG_FORMAT_RGBA, image.pixels().data());
}

uint32_t crc32(const uint8_t* data, size_t size) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    // 0 - (crc & 1) is all ones when the lowest bit is set and zero otherwise, so the polynomial
    // is mixed in only for a set bit, without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

// type must have at least four characters; exactly four are copied.
Bytes pngChunk(const char* type, const Bytes& data) {
  Bytes chunk;
  // The length counts the data alone, without the type and the checksum.
  put32(chunk, static_cast<uint32_t>(data.size()), false);
  chunk.insert(chunk.end(), type, type + 4);
  chunk.insert(chunk.end(), data.begin(), data.end());
  // The checksum covers type and data but not the length, so it starts 4 bytes in.
  put32(chunk, crc32(chunk.data() + 4, chunk.size() - 4), false);
  return chunk;
}

// The 12 is length, type and checksum at 4 bytes each. IHDR thus ends at byte 33, and its checksum
// is bytes 29 to 32.
constexpr size_t kPngIhdrEnd = 8 + 12 + 13;  // signature, then the IHDR chunk

// IHDR has to stay the first chunk of a PNG, so this is the earliest place where another may
// stand.
Bytes withChunkAfterIhdr(const Bytes& png, const Bytes& chunk) {
  Bytes out(png.begin(), png.begin() + kPngIhdrEnd);
  out.insert(out.end(), chunk.begin(), chunk.end());
  out.insert(out.end(), png.begin() + kPngIhdrEnd, png.end());
  return out;
}

// The PNG with the width and height in its header replaced (checksum made right).
Bytes pngClaiming(Bytes png, uint32_t width, uint32_t height) {
  // The 13 data bytes start at 16, after the signature (8), the length (4) and the type (4).
  Bytes ihdr(png.begin() + 16, png.begin() + 16 + 13);
  Bytes sizes;
  put32(sizes, width, false);
  put32(sizes, height, false);
  // Width and height are the first 8 of the 13 bytes; the bit depth, colour type and other
  // settings behind them stay as they were.
  std::copy(sizes.begin(), sizes.end(), ihdr.begin());
  Bytes chunk = pngChunk("IHDR", ihdr);
  // The new chunk is 25 bytes like the old one, so it is written over it and nothing behind it
  // moves.
  std::copy(chunk.begin(), chunk.end(), png.begin() + 8);
  return png;
}

// Scans bytes rather than walking the segments, from just behind the opening FF D8, and answers
// the first match, or npos when there is none.
size_t findMarker(const Bytes& jpeg, uint8_t marker) {
  for (size_t i = 2; i + 1 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == marker) return i;
  }
  return std::string::npos;
}

// The JPEG with the height and width in its frame header replaced.
Bytes jpegClaiming(Bytes jpeg, uint16_t width, uint16_t height) {
  size_t sof = findMarker(jpeg, 0xC0);
  EXPECT_NE(sof, std::string::npos);
  // Behind the marker (2 bytes), the length (2) and the precision (1) come the height and then the
  // width, most significant byte first. The order is the reverse of the parameters.
  jpeg[sof + 5] = uint8_t(height >> 8);
  jpeg[sof + 6] = uint8_t(height);
  jpeg[sof + 7] = uint8_t(width >> 8);
  jpeg[sof + 8] = uint8_t(width);
  return jpeg;
}

// size must not exceed the number of bytes there are.
Bytes prefix(const Bytes& bytes, size_t size) { return Bytes(bytes.begin(), bytes.begin() + size); }

// --- Decoding ------------------------------------------------------------------------------

struct QuarterSamples {
  Rgba topLeft, topRight, bottomLeft, bottomRight;
};

// Takes the middle of each quarter, for 64 x 32 the pixels (16, 8), (48, 8), (16, 24) and (48,
// 24), well away from the borders where JPEG may smear colours.
QuarterSamples sampleQuarters(const KivImage& image) {
  int w = image.pixelWidth(), h = image.pixelHeight();
  return {pixelAt(image, w / 4, h / 4), pixelAt(image, 3 * w / 4, h / 4),
          pixelAt(image, w / 4, 3 * h / 4), pixelAt(image, 3 * w / 4, 3 * h / 4)};
}

// Orientations 5 to 8 swap the sides, so width and height are given for each case. The table is in
// order, so orientation n is at index n - 1.
struct OrientationCase {
  int orientation;
  int width, height;  // of the upright image
  Rgba topLeft, topRight, bottomLeft, bottomRight;
};

// The file stores a 64 x 32 picture with red, green / blue, white quarters.
const OrientationCase kOrientationCases[] = {
    {1, 64, 32, kRed, kGreen, kBlue, kWhite},  // as stored
    {2, 64, 32, kGreen, kRed, kWhite, kBlue},  // mirrored left to right
    {3, 64, 32, kWhite, kBlue, kGreen, kRed},  // half a turn
    {4, 64, 32, kBlue, kWhite, kRed, kGreen},  // mirrored top to bottom
    {5, 32, 64, kRed, kBlue, kGreen, kWhite},  // mirrored along the main diagonal
    {6, 32, 64, kBlue, kRed, kWhite, kGreen},  // a quarter turn clockwise
    {7, 32, 64, kWhite, kGreen, kBlue, kRed},  // mirrored along the other diagonal
    {8, 32, 64, kGreen, kWhite, kRed, kBlue},  // a quarter turn anticlockwise
};

void expectUpright(const KivImage& image, const OrientationCase& c) {
  // A failed ASSERT leaves only this helper, not the test that called it; it keeps the samples
  // from being judged on an image of the wrong shape.
  ASSERT_EQ(image.pixelWidth(), c.width);
  ASSERT_EQ(image.pixelHeight(), c.height);
  QuarterSamples s = sampleQuarters(image);
  // 24 allows for JPEG's loss, yet is far smaller than the distance between the four colours.
  EXPECT_TRUE(near(s.topLeft, c.topLeft, 24));
  EXPECT_TRUE(near(s.topRight, c.topRight, 24));
  EXPECT_TRUE(near(s.bottomLeft, c.bottomLeft, 24));
  EXPECT_TRUE(near(s.bottomRight, c.bottomRight, 24));
}

TEST(KivImageDecode, JpegExifOrientationTurnsThePixelsUpright) {
  const Bytes stored = jpegOf(quarters(64, 32, kRed, kGreen, kBlue, kWhite));
  for (const OrientationCase& c : kOrientationCases) {
    // Exif data may be in either byte order, marked II for little-endian and MM for big-endian, so
    // each orientation is read in both.
    for (bool little : {true, false}) {
      SCOPED_TRACE("orientation " + std::to_string(c.orientation) + (little ? " II" : " MM"));
      Error error;
      auto image =
          KivImage::imageWithData(withApp1(stored, exifApp1Payload(c.orientation, little)), &error);
      ASSERT_TRUE(image) << error;
      EXPECT_EQ(image->scale(), 1);
      EXPECT_EQ(image->size(), (KivSize{double(c.width), double(c.height)}));
      expectUpright(*image, c);
    }
  }
}

// Orientation is optional information: a value outside 1 to 8, an APP1 segment that is not Exif,
// or a damaged one must neither turn the picture nor make decoding fail.
TEST(KivImageDecode, JpegWithoutUsableOrientationStaysAsStored) {
  const Bytes stored = jpegOf(quarters(64, 32, kRed, kGreen, kBlue, kWhite));
  Bytes notExif = {'h', 't', 't', 'p', ':', '/', '/'};
  Bytes truncatedExif = exifApp1Payload(6, true);
  truncatedExif.resize(truncatedExif.size() - 10);  // the orientation entry cut off
  const Bytes files[] = {
      stored,
      withApp1(stored, exifApp1Payload(0, true)),
      withApp1(stored, exifApp1Payload(9, false)),
      withApp1(stored, notExif),
      withApp1(stored, truncatedExif),
  };
  for (const Bytes& file : files) {
    auto image = KivImage::imageWithData(file);
    ASSERT_TRUE(image);
    expectUpright(*image, kOrientationCases[0]);
  }
}

TEST(KivImageDecode, OnlyTheFirstExifSegmentCounts) {
  const Bytes stored = jpegOf(quarters(64, 32, kRed, kGreen, kBlue, kWhite));
  // The later-inserted segment comes first in the file.
  Bytes file = withApp1(withApp1(stored, exifApp1Payload(3, true)), exifApp1Payload(6, true));
  auto image = KivImage::imageWithData(file);
  ASSERT_TRUE(image);
  // Index 5 is orientation 6, the segment that was inserted last and so stands first; the 3 behind
  // it is ignored.
  expectUpright(*image, kOrientationCases[5]);
}

TEST(KivImageDecode, PngKeepsItsPixelsAndAlpha) {
  // The products stay at or below 200, so each fits a byte. Pixel (0, 0) has alpha 0 but a blue of
  // 200, which would be lost if colours were multiplied by alpha on the way.
  const KivImage source = makeImage(7, 5, [](int x, int y) {
    return Rgba{x * 30, y * 50, 200, (x + y) * 20};
  });
  auto image = KivImage::imageWithData(pngOf(source));
  ASSERT_TRUE(image);
  ASSERT_EQ(image->pixelWidth(), 7);
  ASSERT_EQ(image->pixelHeight(), 5);
  EXPECT_TRUE(std::equal(image->pixels().begin(), image->pixels().end(), source.pixels().begin()));
}

TEST(KivImageDecode, GrayPngBecomesOpaqueRgba) {
  const uint8_t gray[] = {0, 60, 120, 180, 0, 60, 120, 180, 0, 60, 120, 180};
  auto image = KivImage::imageWithData(writePng(4, 3, PNG_FORMAT_GRAY, gray));
  ASSERT_TRUE(image);
  // The last row is read. Each gray value must appear in all three colour channels.
  for (int x = 0; x < 4; ++x) EXPECT_EQ(pixelAt(*image, x, 2), (Rgba{x * 60, x * 60, x * 60}));
}

TEST(KivImageDecode, PngExifChunkOrientationApplies) {
  const Bytes stored = pngOf(quarters(64, 32, kRed, kGreen, kBlue, kWhite));
  for (const OrientationCase& c : kOrientationCases) {
    SCOPED_TRACE(c.orientation);
    // An eXIf chunk holds the TIFF data bare, without the identifier that opens a JPEG's Exif
    // segment.
    auto image = KivImage::imageWithData(
        withChunkAfterIhdr(stored, pngChunk("eXIf", exifTiff(c.orientation, false))));
    ASSERT_TRUE(image);
    expectUpright(*image, c);
  }
}

// The error code depends on how far recognition got: bytes too short for a full signature are
// notAnImage, while a complete signature followed by unusable data is corruptImage.
TEST(KivImageDecode, RefusesWhatIsNotAWholeImage) {
  const KivImage picture = quarters(64, 32, kRed, kGreen, kBlue, kWhite);
  const Bytes jpeg = jpegOf(picture);
  const Bytes png = pngOf(picture);
  Bytes jpegWithBadSegment = prefix(jpeg, 2);
  // An APP0 segment that claims 65535 bytes while only three follow its length field.
  jpegWithBadSegment.insert(jpegWithBadSegment.end(), {0xFF, 0xE0, 0xFF, 0xFF, 1, 2, 3});
  Bytes pngWithBadChecksum = png;
  // Flips the last byte of IHDR's checksum, leaving the header's values themselves intact.
  pngWithBadChecksum[kPngIhdrEnd - 1] ^= 0xFF;
  struct Case {
    const char* name;
    Bytes bytes;
    KivImageErrorCode code;
  };
  // Cutting 2 bytes off the JPEG removes its end marker alone. Cutting 13 off the PNG removes the
  // 12-byte IEND chunk and one checksum byte of the chunk before it.
  const Case cases[] = {
      {"empty", {}, KivImageErrorCode::notAnImage},
      {"text", {'h', 'e', 'l', 'l', 'o'}, KivImageErrorCode::notAnImage},
      {"two bytes of JPEG", prefix(jpeg, 2), KivImageErrorCode::notAnImage},
      {"seven bytes of PNG", prefix(png, 7), KivImageErrorCode::notAnImage},
      {"JPEG signature then noise",
       {0xFF, 0xD8, 0xFF, 0x12, 0x34, 0x56},
       KivImageErrorCode::corruptImage},
      {"JPEG segment longer than the file", jpegWithBadSegment, KivImageErrorCode::corruptImage},
      {"JPEG cut in its header", prefix(jpeg, 40), KivImageErrorCode::corruptImage},
      {"JPEG cut in its pixels", prefix(jpeg, jpeg.size() / 2 + 200),
       KivImageErrorCode::corruptImage},
      {"JPEG without its end marker", prefix(jpeg, jpeg.size() - 2),
       KivImageErrorCode::corruptImage},
      {"PNG signature alone", prefix(png, 8), KivImageErrorCode::corruptImage},
      {"PNG with a damaged header", pngWithBadChecksum, KivImageErrorCode::corruptImage},
      {"PNG cut in its pixels", prefix(png, png.size() / 2 + 20), KivImageErrorCode::corruptImage},
      {"PNG cut in its last checksum", prefix(png, png.size() - 13),
       KivImageErrorCode::corruptImage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Error error;
    EXPECT_FALSE(KivImage::imageWithData(c.bytes, &error));
    EXPECT_EQ(error, imageError(c.code));
    // The error pointer is optional, so failing without one has to work too.
    EXPECT_FALSE(KivImage::imageWithData(c.bytes));  // no error asked for
  }
}

TEST(KivImageDecode, RefusesClaimedSizesAboveTheBoundBeforeAllocating) {
  // Tiny files whose headers claim up to 3.6 gigapixels (14 GB of pixels).
  const KivImage picture = quarters(16, 16, kRed, kGreen, kBlue, kWhite);
  const Bytes jpeg = jpegOf(picture);
  const Bytes png = pngOf(picture);
  struct Case {
    const char* name;
    Bytes bytes;
  };
  // The cases split the two bounds: 20000 x 10000 has permitted sides but 200 million pixels,
  // 100000 x 1 has few pixels but too long a side, and 10001 x 10000 is just 10000 pixels over.
  // The PNG checksums are right, so size is the only ground for refusal.
  const Case cases[] = {
      {"JPEG 60000 x 60000", jpegClaiming(jpeg, 60000, 60000)},
      {"JPEG 20000 x 10000", jpegClaiming(jpeg, 20000, 10000)},
      {"PNG 60000 x 60000", pngClaiming(png, 60000, 60000)},
      {"PNG 100000 x 1", pngClaiming(png, 100000, 1)},
      {"PNG 10001 x 10000", pngClaiming(png, 10001, 10000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Error error;
    EXPECT_FALSE(KivImage::imageWithData(c.bytes, &error));
    EXPECT_EQ(error, imageError(KivImageErrorCode::imageTooLarge));
  }
}

// --- Pixels and encoding -----------------------------------------------------------------------

TEST(KivImagePixels, RefusesInconsistentPixels) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(KivImage::imageWithPixels(2, 2, Bytes(15)));
  EXPECT_FALSE(KivImage::imageWithPixels(0, 2, Bytes()));
  // -1 * -4 * 4 is 16, which matches the byte count, so the signs themselves must be checked.
  EXPECT_FALSE(KivImage::imageWithPixels(-1, -4, Bytes(16)));
  // The byte count is right here; the side is what exceeds kMaxImageSide.
  EXPECT_FALSE(KivImage::imageWithPixels(70000, 1, Bytes(70000 * 4)));
  EXPECT_FALSE(KivImage::imageWithPixels(2, 2, Bytes(16), 0));
  EXPECT_FALSE(KivImage::imageWithPixels(2, 2, Bytes(16), -2));
  EXPECT_FALSE(KivImage::imageWithPixels(2, 2, Bytes(16), nan));
  auto image = KivImage::imageWithPixels(4, 2, Bytes(32), 2);
  ASSERT_TRUE(image);
  // 4 x 2 pixels at 2 pixels per point are 2 x 1 points.
  EXPECT_EQ(image->size(), (KivSize{2, 1}));
}

// The first entry of the first quantisation table: the standard luminance table's 16,
// scaled by the quality (libjpeg: 5000 / q below 50, 200 - 2q from 50), baseline-capped.
int firstQuantiser(const Bytes& jpeg) {
  size_t dqt = findMarker(jpeg, 0xDB);
  EXPECT_NE(dqt, std::string::npos);
  // The marker (2), the length (2) and a byte for precision and table number come before the first
  // entry.
  return jpeg[dqt + 5];
}

TEST(KivImageEncode, QualityFromZeroToOneMapsToZeroToHundred) {
  const KivImage picture = quarters(16, 16, kRed, kGreen, kBlue, kWhite);
  struct Case {
    double quality;
    int quantiser;
  };
  // At 100 the scaling is 200 - 200 = 0 percent, raised to the smallest entry, 1. At the lowest
  // setting it is 5000 percent, 16 * 50 = 800, capped at 255.
  const Case cases[] = {
      {0.7, 10},   // 70: 16 * 60 / 100
      {0.5, 16},   // 50: the table as it is
      {1.0, 1},    // 100
      {0.25, 32},  // 25: 16 * 200 / 100
      {0.0, 255},  // the encoder's lowest, 1
      {-3, 255},   // held to 0
      {7, 1},      // held to 1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.quality);
    auto jpeg = picture.jpegData(c.quality);
    ASSERT_TRUE(jpeg);
    EXPECT_EQ(firstQuantiser(*jpeg), c.quantiser);
  }
  EXPECT_FALSE(picture.jpegData(std::numeric_limits<double>::quiet_NaN()));
}

TEST(KivImageEncode, TransparencyIsLaidOnWhite) {
  struct Case {
    Rgba pixel;
    Rgba encoded;
  };
  // Half-transparent red over white keeps red at 255, while green and blue get white's share, 255
  // * (255 - 128) / 255 = 127.
  const Case cases[] = {
      {{0, 0, 0, 0}, kWhite},               // fully transparent black
      {{255, 0, 0, 128}, {255, 127, 127}},  // half-transparent red
      {{0, 0, 255, 255}, kBlue},            // opaque: as it is
      {{20, 200, 20, 255}, {20, 200, 20}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.pixel));
    // One transparent pixel in a corner makes the whole image go through the white.
    const KivImage image = makeImage(32, 32, [&](int x, int y) {
      return x == 0 && y == 0 ? Rgba{0, 0, 0, 0} : c.pixel;
    });
    auto decoded = KivImage::imageWithData(*image.jpegData(1.0));
    ASSERT_TRUE(decoded);
    // (16, 16) is two 8 x 8 blocks away from the transparent corner, so the corner cannot tint the
    // sample.
    EXPECT_TRUE(near(pixelAt(*decoded, 16, 16), c.encoded, 6));
  }
}

TEST(KivImageEncode, OpaqueRoundTripKeepsSizeAndColours) {
  const KivImage picture = quarters(64, 32, kRed, kGreen, kBlue, kWhite);
  auto decoded = KivImage::imageWithData(*picture.jpegData(0.7));
  ASSERT_TRUE(decoded);
  // Index 0 is the picture as stored: a JPEG written by jpegData must come back unturned.
  expectUpright(*decoded, kOrientationCases[0]);
}

}  // namespace
}  // namespace kiv
