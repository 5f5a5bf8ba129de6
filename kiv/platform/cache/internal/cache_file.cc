/*
 * Turns a cached value into the bytes of one disk entry and back, without touching the disk.
 * Encoding builds the head first, then hashes head and payload in the order they are to be
 * written, so that the joined segments match their digest. Parsing goes the other way: the digest
 * is checked over the whole body before a Reader walks its fields, and the header step is shared
 * with the check that needs only a file's start. Parsed tags and payloads are views into the
 * caller's buffer, which must outlive them.
 */
#include "kiv/platform/cache/internal/cache_file.h"

#include <algorithm>
#include <cstring>

#include "kiv/platform/cache/internal/sha256.h"

namespace kiv::cache_internal {
namespace {

constexpr uint8_t kMagic[4] = {'K', 'V', 'C', '1'};
constexpr std::size_t kDigestSize = 32;

// Shifts out the highest byte first: the value 258 in 4 bytes is appended as 0, 0, 1, 2.
void putBigEndian(std::vector<uint8_t>& out, uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Reads fields front to back; every read checks the remaining length first.
class Reader {
 public:
  explicit Reader(std::span<const uint8_t> data) : data_(data) {}

  // A failed read leaves the offset where it was. Callers here ask for at most 8 bytes, which is
  // what the 64-bit value can hold.
  std::optional<uint64_t> bigEndian(int bytes) {
    if (remaining() < static_cast<std::size_t>(bytes)) return std::nullopt;
    uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value = (value << 8) | data_[offset_ + i];
    offset_ += bytes;
    return value;
  }
  // The count may be a length taken from the file. It is compared with what remains, not added to
  // the offset, so a huge one cannot wrap past the check.
  std::optional<std::span<const uint8_t>> bytes(uint64_t count) {
    if (remaining() < count) return std::nullopt;
    auto out = data_.subspan(offset_, count);
    offset_ += count;
    return out;
  }
  std::size_t remaining() const { return data_.size() - offset_; }
  std::size_t offset() const { return offset_; }

 private:
  std::span<const uint8_t> data_;
  std::size_t offset_ = 0;
};

std::string_view asText(std::span<const uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::optional<CacheFileHeader> readHeader(Reader& reader) {
  auto magic = reader.bytes(sizeof kMagic);
  if (!magic || !std::equal(magic->begin(), magic->end(), kMagic)) return std::nullopt;
  auto tagLength = reader.bigEndian(1);
  if (!tagLength || *tagLength == 0) return std::nullopt;
  auto tag = reader.bytes(*tagLength);
  auto millis = reader.bigEndian(8);
  if (!tag || !millis) return std::nullopt;
  // A damaged time must not overflow the clock's finer unit.
  const auto limit =
      std::chrono::duration_cast<std::chrono::milliseconds>(SystemTime::duration::max()).count();
  // Signed again, since times before 1970 are stored as negative counts. With a nanosecond clock
  // the limit is 9223372036854 ms either way.
  const auto value = static_cast<int64_t>(*millis);
  if (value > limit || value < -limit) return std::nullopt;
  auto storedAt = SystemTime(
      std::chrono::duration_cast<SystemTime::duration>(std::chrono::milliseconds(value)));
  return CacheFileHeader{asText(*tag), storedAt};
}

}  // namespace

std::optional<CacheFileSegments> encodeCacheFileSegments(std::string_view key,
                                                     const CacheObject& object,
                                                     SystemTime storedAt,
                                                     std::uint64_t maxSize) {
  const CacheType* type = object.type();
  if (!type || type->tag.empty() || type->tag.size() > 255 || key.size() > UINT32_MAX) {
    return std::nullopt;
  }
  CacheFileSegments segments;
  if (type->view) {
    segments.view = type->view(object.value().get());
  } else {
    type->encode(object.value().get(), segments.encoded);
  }
  // An empty value has an empty view; payload() then falls back to encoded, which is empty too.
  const std::span<const uint8_t> payload = segments.payload();
  std::vector<uint8_t>& out = segments.head;
  out.assign(std::begin(kMagic), std::end(kMagic));
  out.push_back(static_cast<uint8_t>(type->tag.size()));
  out.insert(out.end(), type->tag.begin(), type->tag.end());
  auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(storedAt.time_since_epoch());
  putBigEndian(out, static_cast<uint64_t>(millis.count()), 8);
  putBigEndian(out, key.size(), 4);
  out.insert(out.end(), key.begin(), key.end());
  putBigEndian(out, payload.size(), 8);
  // For the tag "bytes", a 10-byte key and a 100-byte value, the head is 4 + 1 + 5 + 8 + 4 + 10 +
  // 8 = 40 bytes and the file 40 + 100 + 32 = 172, so a maxSize of 171 refuses it.
  if (maxSize > 0 && out.size() + payload.size() + segments.digest.size() > maxSize)
    return std::nullopt;
  Sha256 digest;
  digest.update(out);
  digest.update(payload);
  auto made = digest.finish();
  if (!made) return std::nullopt;
  segments.digest = *made;
  return segments;
}

std::optional<std::vector<uint8_t>> encodeCacheFile(std::string_view key, const CacheObject& object,
                                                    SystemTime storedAt) {
  auto segments = encodeCacheFileSegments(key, object, storedAt);
  if (!segments) return std::nullopt;
  // Only the head is moved out; payload() below still reads encoded or view.
  std::vector<uint8_t> out = std::move(segments->head);
  const auto payload = segments->payload();
  out.insert(out.end(), payload.begin(), payload.end());
  out.insert(out.end(), segments->digest.begin(), segments->digest.end());
  return out;
}

std::optional<CacheFileHeader> parseCacheFileHeader(std::span<const uint8_t> start) {
  Reader reader(start);
  return readHeader(reader);
}

std::optional<CacheFileContents> parseCacheFile(std::span<const uint8_t> file,
                                                std::string_view key) {
  // Keeps the subtraction below from wrapping on a file shorter than a digest.
  if (file.size() < kDigestSize) return std::nullopt;
  auto body = file.first(file.size() - kDigestSize);
  auto digest = sha256(body);
  if (!digest || std::memcmp(digest->data(), file.data() + body.size(), kDigestSize) != 0) {
    return std::nullopt;
  }
  Reader reader(body);
  auto header = readHeader(reader);
  if (!header) return std::nullopt;
  auto keyLength = reader.bigEndian(4);
  if (!keyLength) return std::nullopt;
  auto storedKey = reader.bytes(*keyLength);
  if (!storedKey || asText(*storedKey) != key) return std::nullopt;
  auto payloadLength = reader.bigEndian(8);
  // The lengths must be equal, so leftover bytes between the value and the digest are refused as
  // well as missing ones.
  if (!payloadLength || *payloadLength != reader.remaining()) return std::nullopt;
  auto payload = reader.bytes(*payloadLength);
  return CacheFileContents{*header, *payload};
}

}  // namespace kiv::cache_internal
