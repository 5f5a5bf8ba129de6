// The cache's disk entries: files under the caches folder, which anything on the machine
// may have damaged or replaced. The input's first byte says how long the key is, the key
// follows, and the rest is the file. Most inputs then get the checksum a file written by
// the cache carries, so the fuzzer reaches the fields behind it.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "kiv/platform/cache/cache_object.h"
#include "kiv/platform/cache/internal/cache_file.h"
#include "kiv/platform/cache/internal/sha256.h"

using namespace kiv::cache_internal;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  kiv::fuzz::FuzzInput input(data, size);
  const uint8_t mode = input.byte();
  const std::string_view key = input.shortText();
  const std::span<const uint8_t> rest = input.rest();
  std::vector<uint8_t> file(rest.begin(), rest.end());
  if (mode & 1) {
    auto digest = sha256(file);
    KIV_FUZZ_CHECK(digest.has_value());
    file.insert(file.end(), digest->begin(), digest->end());
  }

  auto header = parseCacheFileHeader(file);
  auto contents = parseCacheFile(file, key);
  if (!contents) return 0;

  // A whole file that reads has a header that reads alike from its start.
  KIV_FUZZ_CHECK(header.has_value());
  KIV_FUZZ_CHECK(header->tag == contents->header.tag);
  KIV_FUZZ_CHECK(header->storedAt == contents->header.storedAt);
  const auto* begin = file.data();
  const auto* end = file.data() + file.size();
  KIV_FUZZ_CHECK(contents->payload.data() >= begin &&
                 contents->payload.data() + contents->payload.size() <= end);

  // Bytes, the type every cache knows: decoded, and written again, the entry is the file.
  if (contents->header.tag == kiv::CacheCodec<std::vector<uint8_t>>::kTag) {
    auto value = kiv::CacheCodec<std::vector<uint8_t>>::decode(contents->payload);
    KIV_FUZZ_CHECK(value != nullptr);
    // Taken over from the file's own buffer, as the cache reads it: the same bytes.
    const auto offset = static_cast<std::size_t>(contents->payload.data() - file.data());
    auto adopted = kiv::CacheCodec<std::vector<uint8_t>>::adopt(std::vector<uint8_t>(file), offset,
                                                                contents->payload.size());
    KIV_FUZZ_CHECK(adopted != nullptr && *adopted == *value);
    auto encoded = encodeCacheFile(key, kiv::CacheObject::make(value), contents->header.storedAt);
    KIV_FUZZ_CHECK(encoded.has_value());
    KIV_FUZZ_CHECK(*encoded == file);
  }
  return 0;
}
