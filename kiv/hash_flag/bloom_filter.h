#ifndef KIV_HASH_FLAG_BLOOM_FILTER_H_
#define KIV_HASH_FLAG_BLOOM_FILTER_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kiv {

// The membership filter behind a record's "hashFlag": a Bloom filter over the ids of
// the users who flagged it. Positions must match the service's filter bit for bit:
// seeded FNV-1a with sign-extended bytes, a final mix, and double hashing.
//
// Filters arrive from the service, so their sizes are outside input: a filter with
// m <= 0 bits, more than kMaxBits bits or more than kMaxHashes hashes is invalid, and
// an invalid filter holds no bytes and answers NO. Positions beyond the bytes the
// filter holds read as clear.
class BloomFilter {
 public:
  static constexpr int64_t kMaxBits = int64_t{1} << 27;  // 16 MiB of filter
  static constexpr int64_t kMaxHashes = 256;

  BloomFilter(int64_t numberOfBits, int64_t numberOfHashes);

  bool isValid() const { return valid_; }
  int64_t m() const { return m_; }
  int64_t k() const { return k_; }
  const std::vector<uint8_t>& buckets() const { return buckets_; }
  void setBuckets(std::vector<uint8_t> buckets);

  void add(std::string_view value);
  bool test(std::string_view value) const;
  // The value's k bit positions, in order, each in 0 ... m-1 (empty when invalid).
  std::vector<int64_t> locationsFor(std::string_view value) const;

  static uint32_t hash(std::string_view data, uint32_t seed);
  static uint32_t fnv_multiply(uint32_t seed);
  static uint32_t fnv_mix(uint32_t seed);

 private:
  bool bitAt(int64_t position) const;

  int64_t m_;
  int64_t k_;
  bool valid_;
  std::vector<uint8_t> buckets_;
};

}  // namespace kiv

#endif  // KIV_HASH_FLAG_BLOOM_FILTER_H_
