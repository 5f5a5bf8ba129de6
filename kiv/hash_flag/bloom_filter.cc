#include "kiv/hash_flag/bloom_filter.h"

namespace kiv {

BloomFilter::BloomFilter(int64_t numberOfBits, int64_t numberOfHashes)
    : m_(numberOfBits),
      k_(numberOfHashes),
      valid_(numberOfBits > 0 && numberOfBits <= kMaxBits && numberOfHashes <= kMaxHashes) {
  // Every position p < m has its byte p / 8, so the array takes ceil(m / 8) bytes.
  if (valid_) buckets_.assign(static_cast<size_t>((m_ + 7) / 8), 0);
}

void BloomFilter::setBuckets(std::vector<uint8_t> buckets) {
  if (valid_) buckets_ = std::move(buckets);
}

uint32_t BloomFilter::fnv_multiply(uint32_t seed) { return seed * 16777619u; }

uint32_t BloomFilter::fnv_mix(uint32_t a) {
  a += a << 13;
  a ^= a >> 7;
  a += a << 3;
  a ^= a >> 17;
  a += a << 5;
  return a;
}

uint32_t BloomFilter::hash(std::string_view data, uint32_t seed) {
  uint32_t a = seed ^ 2166136261u;
  for (char c : data) {
    // The service hashes bytes as signed: 0x80..0xFF also set the upper 24 bits.
    auto s = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(c)));
    a = fnv_multiply(a ^ s);
  }
  return fnv_mix(a);
}

std::vector<int64_t> BloomFilter::locationsFor(std::string_view value) const {
  std::vector<int64_t> locations;
  if (!valid_ || k_ <= 0) return locations;
  const auto h1 = static_cast<int32_t>(hash(value, 0));
  const auto h2 = static_cast<int32_t>(hash(value, 1576284489u));
  // Truncating remainders that keep the dividend's sign; the running value stays raw.
  int64_t x = static_cast<int64_t>(h1) % m_;
  locations.reserve(static_cast<size_t>(k_));
  for (int64_t i = 0; i < k_; ++i) {
    locations.push_back(x >= 0 ? x : x + m_);
    auto sum = static_cast<int32_t>(static_cast<uint32_t>(x + h2));  // wraps to 32 bits
    x = static_cast<int64_t>(sum) % m_;
  }
  return locations;
}

bool BloomFilter::bitAt(int64_t p) const {
  auto byte = static_cast<size_t>(p / 8);
  return byte < buckets_.size() && (buckets_[byte] & (1u << (p % 8))) != 0;
}

bool BloomFilter::test(std::string_view value) const {
  if (!valid_) return false;
  for (int64_t p : locationsFor(value)) {
    if (!bitAt(p)) return false;
  }
  return true;
}

void BloomFilter::add(std::string_view value) {
  for (int64_t p : locationsFor(value)) {
    auto byte = static_cast<size_t>(p / 8);
    if (byte < buckets_.size()) buckets_[byte] = static_cast<uint8_t>(buckets_[byte] | (1u << (p % 8)));
  }
}

}  // namespace kiv
