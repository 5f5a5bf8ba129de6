/*
 * Checks the flag test from stored dictionary to answer, against a real store in a temporary
 * directory. A filter holding one id is built in memory and its buckets are encoded as text. Each
 * case then stores a variation of that text and its sizes and asks about one user. The last part
 * reads the stored fields back and checks the answers for a deleted and a null record.
 */
#include "kiv/hash_flag/hash_flag_model.h"

#include <gtest/gtest.h>

#include "kiv/hash_flag/bloom_filter.h"
#include "kiv/live_data/store_transaction.h"
#include "kiv/platform/store/store_test_records.h"

namespace kiv {
namespace {

using nlohmann::json;

// Encodes three bytes as four characters and pads a short last group with '=', which strict
// decoding expects: the single byte 0x4D gives "TQ==".
std::string base64(const std::vector<uint8_t>& bytes) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t n = bytes[i] << 16;
    if (i + 1 < bytes.size()) n |= bytes[i + 1] << 8;
    if (i + 2 < bytes.size()) n |= bytes[i + 2];
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? alphabet[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? alphabet[n & 63] : '=';
  }
  return out;
}

TEST(KivHashFlagModelTest, TheFlagTestAsksANewFilterOfTheStoredText) {
  testing::TempDir dir;
  StoreConfiguration c;
  c.path = dir.file("store.sqlite");
  c.objectClasses = StoreConfiguration::classes<KivHashFlagModel>();
  auto store = Store::open(c);
  ASSERT_TRUE(store);

  BloomFilter filter(100, 4);
  filter.add("me");
  // A Bloom filter can answer yes for an id never added, so this rules out such a collision before
  // the table expects false for "other".
  ASSERT_FALSE(filter.test("other"));
  const std::string text = base64(filter.buckets());

  // The sizes are varied against an unchanged text: 1 << 20 bits would need 131072 bytes, far more
  // than the text holds, while zero hashes leave no bit to check, so even an id never added may be
  // contained.
  struct Case {
    const char* name;
    json flag;
    std::optional<std::string> userId;
    bool answer;
  } cases[] = {
      {"flagged by me", {{"bits", 100}, {"hashes", 4}, {"hash", text}}, "me", true},
      {"not by the other", {{"bits", 100}, {"hashes", 4}, {"hash", text}}, "other", false},
      {"white space makes the text undecodable",
       {{"bits", 100}, {"hashes", 4}, {"hash", " " + text}},
       "me",
       false},
      {"no text", {{"bits", 100}, {"hashes", 4}}, "me", false},
      {"no bits", {{"bits", 0}, {"hashes", 4}, {"hash", text}}, "me", false},
      {"negative bits", {{"bits", -100}, {"hashes", 4}, {"hash", text}}, "me", false},
      {"absurd hashes", {{"bits", 100}, {"hashes", int64_t{1} << 40}, {"hash", text}}, "me", false},
      {"more bits than bytes", {{"bits", 1 << 20}, {"hashes", 4}, {"hash", text}}, "me", false},
      {"no hashes: maybe", {{"bits", 100}, {"hashes", 0}, {"hash", text}}, "anyone", true},
      {"wrong-typed sizes read as 0",
       {{"bits", "100"}, {"hashes", 4}, {"hash", text}},
       "me",
       false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::shared_ptr<KivHashFlagModel> record;
    kivTransactionWithBlock(*store,
                            [&] { record = KivHashFlagModel::kivCreateInStore(*store, k.flag); });
    ASSERT_TRUE(record);
    EXPECT_EQ(kivHashFlagIsFlagByMe(record, k.userId), k.answer);
  }
  std::shared_ptr<KivHashFlagModel> record;
  kivTransactionWithBlock(*store, [&] {
    record =
        KivHashFlagModel::kivCreateInStore(*store, {{"bits", 100}, {"hashes", 4}, {"hash", text}});
  });
  EXPECT_EQ(record->kivHash(), text);
  EXPECT_EQ(record->bits(), 100);
  EXPECT_EQ(record->hashes(), 4);
  // The handle outlives its row, so the flag test has to notice the deletion rather than read the
  // filter.
  kivTransactionWithBlock(*store, [&] { store->deleteObject(*record); });
  EXPECT_FALSE(kivHashFlagIsFlagByMe(record, "me"));
  EXPECT_FALSE(kivHashFlagIsFlagByMe(nullptr, "me"));
}

}  // namespace
}  // namespace kiv
