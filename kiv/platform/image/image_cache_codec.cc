/*
 * Serialises a KivImage as 16 header bytes followed by its raw pixels, and rebuilds it from them.
 * Both directions go through the two little-endian helpers, so the order and width of the fields
 * must change in encode and decode together. Decoding answers null for bytes that do not add up.
 */
#include "kiv/platform/image/image_cache_codec.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace kiv {
namespace {

constexpr size_t kHeaderSize = 4 + 4 + 8;

void appendLittleEndian(std::vector<uint8_t>& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Indexes without a bounds check, so decode compares the length with kHeaderSize first.
uint64_t readLittleEndian(std::span<const uint8_t> data, size_t at, int bytes) {
  uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) value |= static_cast<uint64_t>(data[at + i]) << (8 * i);
  return value;
}

}  // namespace

void CacheCodec<KivImage>::encode(const KivImage& value, std::vector<uint8_t>& out) {
  appendLittleEndian(out, static_cast<uint32_t>(value.pixelWidth()), 4);
  appendLittleEndian(out, static_cast<uint32_t>(value.pixelHeight()), 4);
  // The double travels as its bit pattern, so the scale comes back exactly.
  appendLittleEndian(out, std::bit_cast<uint64_t>(value.scale()), 8);
  out.insert(out.end(), value.pixels().begin(), value.pixels().end());
}

std::shared_ptr<const KivImage> CacheCodec<KivImage>::decode(std::span<const uint8_t> data) {
  if (data.size() < kHeaderSize) return nullptr;
  const uint64_t width = readLittleEndian(data, 0, 4);
  const uint64_t height = readLittleEndian(data, 4, 4);
  const double scale = std::bit_cast<double>(readLittleEndian(data, 8, 8));
  // 32-bit sides cannot overflow 64 bits when multiplied; imageWithPixels refuses
  // sizes beyond its own bounds.
  if (width * height * 4 != data.size() - kHeaderSize || width > INT32_MAX || height > INT32_MAX) {
    return nullptr;
  }
  // The scale is still unchecked here; imageWithPixels refuses one not above 0, NaN included.
  auto image = KivImage::imageWithPixels(
      static_cast<int>(width), static_cast<int>(height),
      std::vector<uint8_t>(data.begin() + kHeaderSize, data.end()), scale);
  if (!image) return nullptr;
  return std::make_shared<const KivImage>(std::move(*image));
}

}  // namespace kiv
