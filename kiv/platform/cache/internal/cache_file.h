#ifndef KIV_PLATFORM_CACHE_INTERNAL_CACHE_FILE_H_
#define KIV_PLATFORM_CACHE_INTERNAL_CACHE_FILE_H_

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "kiv/platform/cache/cache_object.h"
#include "kiv/platform/cache/internal/sha256.h"

// The layout of one disk entry, all integers big-endian:
//
//   "KVC1"                      magic and format version
//   u8 T, T bytes               type tag of the value's codec
//   i64                         store time, milliseconds since the Unix epoch
//   u32 K, K bytes              the key, so that a file under another name is not believed
//   u64 P, P bytes              the encoded value
//   32 bytes                    SHA-256 of everything before it
//
// The checksum makes a torn or damaged file read as a miss: raw pixels or bytes have
// no structure of their own that would reveal the damage.
namespace kiv::cache_internal {

using SystemTime = std::chrono::system_clock::time_point;

// A file to write as three segments, one after another: everything before the value, the
// value's encoding, and the checksum. A value that is its own encoding (bytes) is not
// copied: `view` points into the object, which must outlive this.
struct CacheFileSegments {
  std::vector<uint8_t> head;
  std::vector<uint8_t> encoded;    // the value's encoding, when it had to be made
  std::span<const uint8_t> view;   // or the value's own bytes
  Sha256Digest digest{};
  std::span<const uint8_t> payload() const {
    return view.empty() ? std::span<const uint8_t>(encoded) : view;
  }
};

// None when the value cannot be encoded (a tag longer than 255 bytes, no digest), or
// when the file would be larger than `maxSize` (0: any size), found before hashing.
std::optional<CacheFileSegments> encodeCacheFileSegments(std::string_view key,
                                                     const CacheObject& object,
                                                     SystemTime storedAt,
                                                     std::uint64_t maxSize = 0);
// The same segments as one file.
std::optional<std::vector<uint8_t>> encodeCacheFile(std::string_view key, const CacheObject& object,
                                                    SystemTime storedAt);

struct CacheFileHeader {
  std::string_view tag;
  SystemTime storedAt;
};

struct CacheFileContents {
  CacheFileHeader header;
  std::span<const uint8_t> payload;
};

// Checks everything: magic, lengths, the exact size, the checksum and the key.
std::optional<CacheFileContents> parseCacheFile(std::span<const uint8_t> file,
                                                std::string_view key);

// Reads only the start of a file, for age checks that need not read the value.
std::optional<CacheFileHeader> parseCacheFileHeader(std::span<const uint8_t> start);
// How many leading bytes parseCacheFileHeader may need.
constexpr std::size_t kMaxCacheFileHeaderSize = 4 + 1 + 255 + 8;

}  // namespace kiv::cache_internal

#endif  // KIV_PLATFORM_CACHE_INTERNAL_CACHE_FILE_H_
