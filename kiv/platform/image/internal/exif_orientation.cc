/*
 * Finds the orientation in Exif data by walking its first TIFF directory. exifOrientation cuts off
 * a leading mark that hasExifMark recognises, takes the byte order from the next two bytes and
 * does its later reads through a TiffReader. A read past the end gives an empty optional, which
 * ends the lookup with no value.
 */
#include "kiv/platform/image/internal/exif_orientation.h"

#include <cstddef>

namespace kiv::image_internal {
namespace {

constexpr uint16_t kOrientationTag = 0x0112;
constexpr uint16_t kTypeShort = 3;
constexpr std::size_t kExifMarkSize = 6;
constexpr std::size_t kDirectoryEntrySize = 12;

// Reads unsigned integers in the data's byte order, refusing reads past its end.
class TiffReader {
 public:
  TiffReader(std::span<const uint8_t> data, bool littleEndian)
      : data_(data), littleEndian_(littleEndian) {}

  std::optional<uint32_t> read(std::size_t at, std::size_t width) const {
    // Subtracting after the first test avoids the sum at + width, which could wrap round and pass.
    // With 10 bytes and a width of 2, an offset of 8 passes and 9 fails.
    if (at > data_.size() || data_.size() - at < width) return std::nullopt;
    uint32_t value = 0;
    for (std::size_t i = 0; i < width; ++i) {
      // Visits the most significant byte first in either order: little-endian 2A 00 at offset 2 is
      // read at 3, then 2, giving 42.
      std::size_t index = littleEndian_ ? at + width - 1 - i : at + i;
      value = (value << 8) | data_[index];
    }
    return value;
  }
  std::optional<uint32_t> u16(std::size_t at) const { return read(at, 2); }
  std::optional<uint32_t> u32(std::size_t at) const { return read(at, 4); }

 private:
  std::span<const uint8_t> data_;
  bool littleEndian_;
};

}  // namespace

bool hasExifMark(std::span<const uint8_t> bytes) {
  static constexpr uint8_t kMark[kExifMarkSize] = {'E', 'x', 'i', 'f', 0, 0};
  if (bytes.size() < kExifMarkSize) return false;
  for (std::size_t i = 0; i < kExifMarkSize; ++i) {
    if (bytes[i] != kMark[i]) return false;
  }
  return true;
}

std::optional<int> exifOrientation(std::span<const uint8_t> exif) {
  // Offsets inside the data count from the byte-order mark, so the prefix must go first.
  std::span<const uint8_t> tiff = hasExifMark(exif) ? exif.subspan(kExifMarkSize) : exif;
  if (tiff.size() < 8) return std::nullopt;
  bool littleEndian;
  if (tiff[0] == 'I' && tiff[1] == 'I') {
    littleEndian = true;
  } else if (tiff[0] == 'M' && tiff[1] == 'M') {
    littleEndian = false;
  } else {
    return std::nullopt;
  }
  TiffReader reader(tiff, littleEndian);
  if (reader.u16(2) != 42u) return std::nullopt;
  std::optional<uint32_t> directory = reader.u32(4);
  if (!directory) return std::nullopt;
  std::optional<uint32_t> entryCount = reader.u16(*directory);
  if (!entryCount) return std::nullopt;
  // At most 65535 entries of 12 bytes each: the walk is short and every read is checked.
  for (uint32_t i = 0; i < *entryCount; ++i) {
    // Entries follow the two-byte count: with the directory at 8, entry 1 starts at 8 + 2 + 12 =
    // 22.
    std::size_t entry = std::size_t{*directory} + 2 + i * kDirectoryEntrySize;
    std::optional<uint32_t> tag = reader.u16(entry);
    if (!tag) return std::nullopt;
    if (*tag != kOrientationTag) continue;
    std::optional<uint32_t> type = reader.u16(entry + 2);
    std::optional<uint32_t> count = reader.u32(entry + 4);
    // A single SHORT fills the first two bytes of the four-byte value field in both byte orders.
    // Read as 32 bits, a big-endian 00 06 00 00 would give 393216 instead of 6.
    std::optional<uint32_t> value = reader.u16(entry + 8);
    // An empty type also compares unequal, so it needs no test of its own.
    if (type != kTypeShort || !count || *count < 1 || !value) return std::nullopt;
    if (*value < 1 || *value > 8) return std::nullopt;
    return static_cast<int>(*value);
  }
  return std::nullopt;
}

}  // namespace kiv::image_internal
