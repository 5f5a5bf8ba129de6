#include "kiv/hash_flag/bloom_filter.h"

#include <gtest/gtest.h>

#include "kiv/platform/encoding/base64.h"

namespace kiv {
namespace {

TEST(BloomFilterTest, PositionsMatchTheServiceFilter) {
  struct Case {
    const char* value;
    int32_t h1, h2;
    std::vector<int64_t> locations;
  } cases[] = {
      {"abc", 33957123, 1908288307, {23, 30, 37, 44}},
      // Negative hashes: the running remainder stays negative (-78, -34, -90, -46).
      {"hashFlag", -367792878, -1019572656, {22, 66, 10, 54}},
  };
  BloomFilter filter(100, 4);
  for (const auto& c : cases) {
    EXPECT_EQ(static_cast<int32_t>(BloomFilter::hash(c.value, 0)), c.h1) << c.value;
    EXPECT_EQ(static_cast<int32_t>(BloomFilter::hash(c.value, 1576284489u)), c.h2) << c.value;
    EXPECT_EQ(filter.locationsFor(c.value), c.locations) << c.value;
  }
  // Bytes of 0x80 and above are sign-extended: differs from plain FNV-1a.
  uint32_t plain = 2166136261u;
  plain = (plain ^ 0xC3u) * 16777619u;
  plain = (plain ^ 0xA9u) * 16777619u;
  EXPECT_NE(BloomFilter::hash("\xC3\xA9", 0), BloomFilter::fnv_mix(plain));
}

TEST(BloomFilterTest, AddAndTestUseTheServiceBitLayout) {
  BloomFilter filter(100, 4);
  EXPECT_EQ(filter.buckets().size(), 13u);  // ceil(100 / 8): positions 96..99 have a byte
  EXPECT_FALSE(filter.test("abc"));
  filter.add("abc");
  EXPECT_TRUE(filter.test("abc"));
  // 23, 30, 37, 44: bit p % 8 of byte p / 8.
  EXPECT_EQ(filter.buckets()[2], 0x80);
  EXPECT_EQ(filter.buckets()[3], 0x40);
  EXPECT_EQ(filter.buckets()[4], 0x20);
  EXPECT_EQ(filter.buckets()[5], 0x10);
  EXPECT_FALSE(filter.test("hashFlag"));
}

TEST(BloomFilterTest, FiltersFromTheServiceNeverCrashOrAllocateHugely) {
  struct Case {
    int64_t m, k;
    bool answersYesForAll;  // what test() answers on a fully set filter
  } cases[] = {
      {100, 0, true},        // no positions: every value may be in it
      {0, 4, false},         // no bits: rejected, no division by zero
      {-8, 4, false},
      {int64_t{1} << 40, 4, false},  // absurd size: rejected without allocating
      {100, 1 << 20, false},         // absurd number of hashes
  };
  for (const auto& c : cases) {
    BloomFilter filter(c.m, c.k);
    filter.setBuckets(std::vector<uint8_t>(13, 0xFF));
    EXPECT_EQ(filter.test("abc"), c.answersYesForAll) << c.m << " " << c.k;
    EXPECT_LE(filter.buckets().size(), 13u);
  }
  // Bytes shorter than m needs: positions beyond them read as clear.
  BloomFilter shortFilter(100, 4);
  shortFilter.setBuckets({0xFF, 0xFF});
  EXPECT_FALSE(shortFilter.test("abc"));
  shortFilter.add("abc");  // must not write past the bytes either
  EXPECT_EQ(shortFilter.buckets().size(), 2u);
}

TEST(Base64Test, StrictDecoding) {
  EXPECT_EQ(base64DecodeStrict("TWFu"), (std::vector<uint8_t>{'M', 'a', 'n'}));
  EXPECT_EQ(base64DecodeStrict("TWE="), (std::vector<uint8_t>{'M', 'a'}));
  EXPECT_EQ(base64DecodeStrict("TQ=="), (std::vector<uint8_t>{'M'}));
  EXPECT_EQ(base64DecodeStrict(""), std::vector<uint8_t>{});
  for (const char* bad : {"TWF", "TW u", "TWFu\n", "T=Fu", "TQ==TQ==", "*WFu"}) {
    EXPECT_FALSE(base64DecodeStrict(bad)) << bad;
  }
}

}  // namespace
}  // namespace kiv
