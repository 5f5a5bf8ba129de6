/*
 * Feeds small hand-made TIFF blocks to the EXIF orientation reader and expects a value from 1 to
 * 8, or none for anything malformed. The helpers assemble a block from a header, a directory and
 * its entries, and can make it lie about its count or end early. Both byte orders are covered, the
 * big-endian block being written out by hand.
 */
#include "kiv/platform/image/internal/exif_orientation.h"

#include <gtest/gtest.h>

#include <vector>

namespace kiv::image_internal {
namespace {

using Bytes = std::vector<uint8_t>;

// A little-endian TIFF header with its directory at `directory`, then the bytes given.
Bytes tiff(uint8_t directory, const Bytes& rest) {
  Bytes out = {'I', 'I', 42, 0, directory, 0, 0, 0};
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

// One directory entry, little-endian: tag, type, count, value.
Bytes entry(uint16_t tag, uint16_t type, uint32_t count, uint16_t value) {
  // The value fills the low two bytes of a four-byte field, where a little-endian SHORT is stored;
  // the last two stay zero.
  return {uint8_t(tag),
          uint8_t(tag >> 8),
          uint8_t(type),
          uint8_t(type >> 8),
          uint8_t(count),
          uint8_t(count >> 8),
          uint8_t(count >> 16),
          uint8_t(count >> 24),
          uint8_t(value),
          uint8_t(value >> 8),
          0,
          0};
}

Bytes directory(std::initializer_list<Bytes> entries, uint16_t declaredCount) {
  // The declared count is independent of the entries given, so a test can announce 60000 and
  // supply one. No offset of a next directory follows, so the reader must manage without it.
  Bytes out = {uint8_t(declaredCount), uint8_t(declaredCount >> 8)};
  for (const Bytes& e : entries) out.insert(out.end(), e.begin(), e.end());
  return out;
}

Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes cutShort(Bytes bytes, size_t count) {
  // The count must not exceed the size, or the unsigned subtraction would wrap.
  bytes.resize(bytes.size() - count);
  return bytes;
}

TEST(ExifOrientation, ReadsOnlyWellFormedOrientationTags) {
  // Tag 0x0112 is the orientation, type 3 is SHORT, and one value is expected.
  const Bytes orientation6 = entry(0x0112, 3, 1, 6);
  const Bytes other = entry(0x010F, 2, 4, 0x6163);
  struct Case {
    const char* name;
    Bytes data;
    std::optional<int> orientation;
  };
  // Offsets count from the TIFF header, so after the six-byte mark a directory at 8 begins at byte
  // 14. A block with one entry has 8 + 2 + 12 = 22 bytes; cut by 3, it keeps the first byte of the
  // value and loses the second.
  const Case cases[] = {
      {"little-endian", tiff(8, directory({orientation6}, 1)), 6},
      {"big-endian",
       {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, 8, 0, 0},
       8},
      {"after another tag", tiff(8, directory({other, orientation6}, 2)), 6},
      {"with the APP1 mark",
       concat({'E', 'x', 'i', 'f', 0, 0}, tiff(8, directory({orientation6}, 1))), 6},
      {"directory placed later", tiff(12, concat({0, 0, 0, 0}, directory({orientation6}, 1))), 6},
      {"empty", {}, std::nullopt},
      {"mark alone", {'E', 'x', 'i', 'f', 0, 0}, std::nullopt},
      {"no byte-order mark", {'X', 'X', 42, 0, 8, 0, 0, 0, 0, 0}, std::nullopt},
      {"not 42", {'I', 'I', 43, 0, 8, 0, 0, 0, 0, 0}, std::nullopt},
      {"directory past the end", tiff(200, directory({orientation6}, 1)), std::nullopt},
      {"directory count cut off", tiff(8, {1}), std::nullopt},
      {"more entries declared than present", tiff(8, directory({other}, 60000)), std::nullopt},
      {"entry cut short", cutShort(tiff(8, directory({orientation6}, 1)), 3), std::nullopt},
      {"no orientation tag", tiff(8, directory({other}, 1)), std::nullopt},
      {"type LONG", tiff(8, directory({entry(0x0112, 4, 1, 6)}, 1)), std::nullopt},
      {"count 0", tiff(8, directory({entry(0x0112, 3, 0, 6)}, 1)), std::nullopt},
      {"value 0", tiff(8, directory({entry(0x0112, 3, 1, 0)}, 1)), std::nullopt},
      {"value 9", tiff(8, directory({entry(0x0112, 3, 1, 9)}, 1)), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(exifOrientation(c.data), c.orientation);
  }
}

TEST(ExifOrientation, DirectoryOffsetNearTheTopOfTheRangeIsRefused) {
  // An offset of 0xFFFFFFFF must not wrap around when the entry positions are computed.
  Bytes data = {'I', 'I', 42, 0, 0xFF, 0xFF, 0xFF, 0xFF, 1, 0};
  EXPECT_EQ(exifOrientation(data), std::nullopt);
}

}  // namespace
}  // namespace kiv::image_internal
